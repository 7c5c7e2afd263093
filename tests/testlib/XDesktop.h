#ifndef TOLVANE_TEST_XDESKTOP_H
#define TOLVANE_TEST_XDESKTOP_H

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

// An X desktop of a test's own: Xvfb on a free display, optionally with the
// small tray panel trayer as its notification area. xdotool plays the clerk's
// mouse, xwininfo tells which windows there are and where.
class XDesktop
{
public:
    XDesktop() = default;
    ~XDesktop();
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;

    // The first of the tools a desktop needs that is not installed, or an
    // empty text when all are.
    static QString missingTool();

    // Starts Xvfb (1280 x 800) and, with `withTray`, the panel, waiting until
    // the panel is mapped. False when something did not start.
    bool start(bool withTray);
    void stop();

    // ":<n>", empty until started.
    QString display() const { return name; }
    // `base` with DISPLAY pointing here and Qt's X11 platform.
    QProcessEnvironment environment(const QProcessEnvironment &base) const;

    // Runs a tool on this desktop and returns its standard output.
    QString run(const QString &program, const QStringList &arguments) const;

    struct Window
    {
        QString id;
        QRect geometry; // absolute
        bool isValid() const { return !id.isEmpty(); }
    };
    // The windows of `xwininfo -root -tree` whose lines match, in its order.
    QVector<Window> findWindows(const QRegularExpression &line) const;
    // The first of them.
    Window findWindow(const QRegularExpression &line) const;
    // The first of them that is viewable: a program can have several top-level
    // windows of one name and class, and their order in the tree changes as
    // they are raised.
    Window findViewableWindow(const QRegularExpression &line) const;
    bool isViewable(const Window &window) const;

    // Moves the pointer to `point` (absolute) and clicks the left button.
    void click(const QPoint &point) const;

    // What the screen shows in `area` (absolute) now, read from Xvfb's frame
    // buffer file; a null image when it cannot be read.
    QImage grab(const QRect &area) const;

private:
    bool startOnce(bool withTray);
    static void stopProcess(QProcess &process);

    QProcess xvfb;
    QProcess tray;
    QString name;
    QTemporaryDir frameBufferDir; // Xvfb keeps its screen here as an XWD file
};

// The start of a test case on an X desktop: skipped where a tool it needs is
// missing, failed where the desktop does not start.
#define TOLVANE_START_DESKTOP(desktop, withTray)                                                             \
    do {                                                                                                     \
        const QString missing = XDesktop::missingTool();                                                     \
        if (!missing.isEmpty())                                                                              \
            QSKIP(qPrintable(                                                                                \
                QStringLiteral("%1 is not installed (scripts/packages.txt lists it)").arg(missing)));        \
        QVERIFY((desktop).start(withTray));                                                                  \
    } while (false)

#endif
