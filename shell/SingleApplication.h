#ifndef TOLVANE_SINGLEAPPLICATION_H
#define TOLVANE_SINGLEAPPLICATION_H

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLocalServer;

// The program's application object. While it is constructed it asks a local
// socket named after the executable's file name and the user whether another
// copy runs; if one answers, it hands over its last argument and sets
// isRunning, and main ends the process. Otherwise this process listens on that
// name itself. Each user has a guard of their own, in a place only they may
// enter (see InstanceGuard.h): a listener that another user runs there is said
// so on standard error and in the run log and is passed over, and neither ends
// this start nor keeps it from its guard (its ports are another matter, and are
// reported as such).
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int &argc, char **argv);
    ~SingleApplication() override;

    // Window that a later start brings forward; none by default.
    QPointer<QWidget> mainWindow;
    // True when another instance answered: this process must end.
    bool isRunning = false;

    // Where the guard listens: "<private folder>/<executable file name>-<user>"
    // on Unix, a pipe name on Windows; empty when this start has no guard.
    QString localServerName() const { return serverName; }

signals:
    // The program was started again while this copy runs.
    void startedAgain();

private slots:
    void newLocalConnection();

private:
    void initLocalConnection();
    void newLocalServer();

    QLocalServer *localServer = nullptr;
    QString serverName;
};

#endif
