#include "tests/testlib/EndRequest.h"

#include <QProcess>
#include <QVector>

#include <windows.h>

namespace {

struct Search
{
    DWORD process;
    QVector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM search)
{
    auto *found = reinterpret_cast<Search *>(search);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == found->process)
        found->windows.append(window);
    return TRUE;
}

} // namespace

void requestEnd(QProcess &process)
{
    Search search {DWORD(process.processId()), {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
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
