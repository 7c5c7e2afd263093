#include "shell/ExitSignalWatcher.h"
#include "shell/SingleApplication.h"
#include "shell/Tolvane.h"
#include "shell/base/PrivateFiles.h"
#include "shell/base/RunLog.h"

#include <QDebug>
#include <QFont>
#include <QScopedPointer>
#include <QSystemTrayIcon>
#include <QThread>

int main(int argc, char *argv[])
{
    tolvane::makeNewFilesPrivate();
    qInstallMessageHandler(tolvane::writeRunLog);
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
    tolvane::createWorkingDirectories();
    // The window draws with the raster engine; Qt's xcb OpenGL integration
    // would only map a software OpenGL driver of tens of megabytes that
    // nothing draws with. An integration the user chose is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    SingleApplication app(argc, argv);
    if (app.isRunning)
        return 0;

    // Before anything serves: a SIGTERM that comes as soon as the port opens is
    // an exit request too, taken up once the event loop runs.
    ExitSignalWatcher exitSignals;
    // The end of the session may be told while the window is still being
    // made: noted here, and taken up as soon as the window stands.
    bool sessionEnded = false;
    QObject::connect(
        &exitSignals, &ExitSignalWatcher::sessionEnding, &app, [&sessionEnded] { sessionEnded = true; });

    // Loads the settings, starts the bridge and the settings refresher, and puts
    // itself into the notification area once the event loop runs.
    QScopedPointer<Tolvane> window(new Tolvane);
    // Without a notification area the hidden window is reached by starting the
    // program again.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        app.mainWindow = window.data();
    // A session logout ends the program the way its exit action does.
    QObject::connect(
        &exitSignals, &ExitSignalWatcher::exitRequested, window.data(), &Tolvane::on_actExitApp_triggered);
    // On Windows the system may end the process once it has told the end of the
    // session: every part is stopped within the exit deadline before that.
    // Before the event loop runs, asking it to end does nothing, and the
    // window cannot go while it is still being shown: then the parts stop at
    // once and the window goes once it stands.
    bool partsStopped = false;
    const auto stopParts = [&window, &partsStopped] {
        if (partsStopped || !window)
            return;
        partsStopped = true;
        window->on_actExitApp_triggered();
    };
    const auto stopForSessionEnd = [&window, &stopParts] {
        stopParts();
        if (!window || QThread::currentThread()->loopLevel() == 0)
            return;
        window.reset();
        qInfo() << "Every part has stopped before the end of the session";
    };
    QObject::connect(&exitSignals, &ExitSignalWatcher::sessionEnding, &app, stopForSessionEnd);
    QObject::connect(&app, &SingleApplication::startedAgain, window.data(), &Tolvane::refreshSettings);

    if (!sessionEnded)
        window->show();
    if (sessionEnded) {
        stopParts();
        window.reset();
        qInfo() << "Every part has stopped before the end of the session";
        return 0;
    }
    return app.exec();
}
