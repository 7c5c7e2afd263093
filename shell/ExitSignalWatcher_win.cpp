#include "shell/ExitSignalWatcher.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <atomic>
#include <memory>
#include <windows.h>

namespace {

std::atomic<ExitSignalWatcher *> current {nullptr};

// Runs on a thread of its own that the system starts for the console event;
// a GUI program gets only Ctrl+C and Ctrl+Break of a console it was started from.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (ExitSignalWatcher *watcher = current.load()) {
            QMetaObject::invokeMethod(watcher, "exitRequested", Qt::QueuedConnection);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// The end of the session as Windows tells it to the program's windows: every
// top-level window is asked, then told, so both come once per window.
class SessionEndFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        switch (msg->message) {
        case WM_QUERYENDSESSION:
            // Nothing waits for the clerk: the session may end.
            *result = TRUE;
            return true;
        case WM_ENDSESSION:
            *result = 0;
            if (msg->wParam && !ended) {
                ended = true;
                qInfo().noquote() << QStringLiteral("The session ends (%1); the program ends with it")
                                         .arg(msg->lParam & ENDSESSION_LOGOFF ? QStringLiteral("logoff")
                                                                              : QStringLiteral("shutdown"));
                if (ExitSignalWatcher *watcher = current.load())
                    emit watcher->sessionEnding();
            }
            return true;
        default:
            return false;
        }
    }

private:
    bool ended = false;
};

std::unique_ptr<SessionEndFilter> sessionEndFilter;

} // namespace

void ExitSignalWatcher::install()
{
    ExitSignalWatcher *expected = nullptr;
    if (!current.compare_exchange_strong(expected, this)) {
        qWarning() << "A second exit signal watcher is refused; the first one keeps the console events";
        return;
    }
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        qWarning() << "Cannot watch the console events, error" << GetLastError();
        current.store(nullptr);
        return;
    }
    watching = true;
    if (QCoreApplication::instance()) {
        sessionEndFilter.reset(new SessionEndFilter);
        QCoreApplication::instance()->installNativeEventFilter(sessionEndFilter.get());
    }
}

void ExitSignalWatcher::uninstall()
{
    if (!watching)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    if (sessionEndFilter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(sessionEndFilter.get());
    sessionEndFilter.reset();
    current.store(nullptr);
    watching = false;
}
