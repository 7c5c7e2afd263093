#include "tests/testlib/EndRequest.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QVector>

#include <windows.h>

namespace {

struct Search
{
    DWORD process;
    QVector<HWND> windows;
    bool qtWindow = false; // one of them is a window of Qt's own ("Qt5158QWindowIcon")
};

BOOL CALLBACK collect(HWND window, LPARAM search)
{
    auto *found = reinterpret_cast<Search *>(search);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == found->process) {
        found->windows.append(window);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 63);
        found->qtWindow = found->qtWindow || QString::fromWCharArray(name).contains(QLatin1String("QWindow"));
    }
    return TRUE;
}

} // namespace

void requestEnd(QProcess &process)
{
    Search search {DWORD(process.processId()), {}};
    // Windows tells the program's windows that the session ends, and a program
    // that has just started serving may have made only its tray's message
    // window, which does not pass the message on: it is asked once its own
    // window is there.
    const QDeadlineTimer patience(10000);
    for (;;) {
        search.windows.clear();
        search.qtWindow = false;
        EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
        if (search.qtWindow || patience.hasExpired() || process.state() == QProcess::NotRunning)
            break;
        process.waitForFinished(50);
    }
    // Nor while it is still showing that window (its tray icon is put up
    // then, and messages that come meanwhile are taken before its event loop
    // runs): it is asked once it waits for input.
    if (search.qtWindow) {
        if (HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, search.process)) {
            WaitForInputIdle(handle, DWORD(qMax<qint64>(patience.remainingTime(), 0)));
            CloseHandle(handle);
        }
    }
    if (search.windows.isEmpty()) {
        process.terminate();
        return;
    }
    // Asked first, then told, as Windows does at a logoff.
    for (HWND window : qAsConst(search.windows)) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(
            window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    }
    for (HWND window : qAsConst(search.windows)) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
    }
}
