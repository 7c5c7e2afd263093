#ifndef TOLVANE_EXITSIGNALWATCHER_H
#define TOLVANE_EXITSIGNALWATCHER_H

#include <QObject>

// Turns the system's requests to end the program into one Qt signal on the
// thread that created the watcher: SIGTERM and SIGINT on POSIX systems (a
// session logout, `kill`, Ctrl+C), console close and Ctrl+C on Windows. While a
// watcher exists those requests no longer end the process by themselves.
// One watcher per process.
//
// On Windows the end of a logon session or a shutdown comes to the windows of
// a GUI program (WM_QUERYENDSESSION, then WM_ENDSESSION), and the system may
// end the process as soon as WM_ENDSESSION has been answered: sessionEnding()
// is emitted while it is being answered, and what is connected to it must have
// stopped everything when it returns.
class ExitSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ExitSignalWatcher(QObject *parent = nullptr);
    ~ExitSignalWatcher() override;

    // False when the platform refused the handlers (the reason is in the run log).
    bool isWatching() const { return watching; }

signals:
    void exitRequested();
    // Windows only; see above. Connect it directly.
    void sessionEnding();

private:
    void install();
    void uninstall();

    bool watching = false;
};

#endif
