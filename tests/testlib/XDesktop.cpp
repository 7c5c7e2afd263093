/*
 * Runs a private X server, and optionally a tray panel, as child processes and drives them with
 * command-line tools. start launches Xvfb, reads its display number, and waits until xwininfo
 * answers on that display; with a tray it then starts trayer and waits for its panel window.
 * `name` holds ":<n>", and every tool run through run gets it as DISPLAY. Window lookups parse
 * xwininfo's tree output, clicks go through xdotool, and grab reads pixels directly from the XWD
 * file that Xvfb keeps in frameBufferDir.
 */
#include "tests/testlib/XDesktop.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <cstring>

XDesktop::~XDesktop()
{
    // Stopping here means neither child process outlives the object.
    stop();
}

QString XDesktop::missingTool()
{
    // The tools are checked in this order, so with none installed the answer is "Xvfb".
    for (const char *tool : {"Xvfb", "trayer", "xdotool", "xwininfo"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QLatin1String(tool);
    }
    return QString();
}

bool XDesktop::start(bool withTray)
{
    // A display number that a desktop ending in a parallel test has just given up
    // can still lose its socket to that server's clean-up; another number is taken
    // on the next try.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (startOnce(withTray))
            return true;
        // `name` is empty here when the failure came before Xvfb printed its display number.
        qWarning("XDesktop: the desktop on %s did not come up (try %d of 3)", qPrintable(name), attempt);
        // This ends both processes before the next try, and startOnce calls stop again anyway.
        stop();
    }
    return false;
}

bool XDesktop::startOnce(bool withTray)
{
    // Any running desktop or leftovers from a failed try are ended first, so startOnce starts from
    // nothing.
    stop();
    // Xvfb picks a free display and writes its number to standard output.
    xvfb.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-fbdir"), frameBufferDir.path()});
    // Xvfb has up to 20 s to print the display number.
    if (!xvfb.waitForStarted() || !QTest::qWaitFor([this] { return xvfb.canReadLine(); }, 20000))
        return false;
    // For example, an output line "3\n" gives ":3".
    name = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());
    // A printed number does not yet mean clients can connect, so xwininfo on the root window is
    // retried until its output has "Window id", for up to 10 s.
    const bool answers = QTest::qWaitFor(
        [this] {
            return run(QStringLiteral("xwininfo"), {QStringLiteral("-root")})
                .contains(QStringLiteral("Window id"));
        },
        10000);
    if (!answers)
        return false;
    if (!withTray)
        return true;

    // trayer reaches this server through the DISPLAY set by environment(), and its standard error
    // goes to the test's log.
    tray.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tray.start(QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
            QStringLiteral("28"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    if (!tray.waitForStarted())
        return false;
    // This matches the quoted window name "panel" in xwininfo's tree lines.
    const QRegularExpression panel(QStringLiteral("\"panel\""));
    (void)QTest::qWaitFor(
        [&] { return tray.state() == QProcess::NotRunning || findWindow(panel).isValid(); }, 20000);
    // The wait above ends early if trayer dies, and its result is ignored; this line checks afresh
    // that trayer still runs and that its panel exists.
    return tray.state() == QProcess::Running && findWindow(panel).isValid();
}

void XDesktop::stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // terminate asks the process to end, and kill follows if it has not finished after 5 s.
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    // The second wait lets the killed process be reaped before the QProcess is started again.
    process.waitForFinished(5000);
}

void XDesktop::stop()
{
    // The panel is stopped first, then the server it is connected to.
    stopProcess(tray);
    stopProcess(xvfb);
    name.clear();
}

QProcessEnvironment XDesktop::environment(const QProcessEnvironment &base) const
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("DISPLAY"), name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

QString XDesktop::run(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    // Only DISPLAY is set here, unlike environment(), which also sets Qt's platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // A tool still running after 10 s is killed, and whatever it had printed is still returned.
    if (!process.waitForFinished(10000))
        process.kill();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QVector<XDesktop::Window> XDesktop::findWindows(const QRegularExpression &line) const
{
    const QString tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    // 0x40000a "Tolvane": ("Tolvane" "Tolvane")  22x26+0+0  +1257+1
    const QRegularExpression fields(
        QStringLiteral("(0x[0-9a-f]+) .*\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    QVector<Window> found;
    for (const QString &text : tree.split(QLatin1Char('\n'))) {
        // The caller's pattern chooses the lines; a chosen line that the geometry pattern does not
        // match is dropped.
        if (!line.match(text).hasMatch())
            continue;
        // The captures are the id, the width and height, and the absolute position after the
        // relative offset; the sample line gives 0x40000a and QRect(1257, 1, 22, 26).
        const QRegularExpressionMatch m = fields.match(text);
        if (m.hasMatch())
            found.append({m.captured(1),
                QRect(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(2).toInt(),
                    m.captured(3).toInt())});
    }
    return found;
}

XDesktop::Window XDesktop::findWindow(const QRegularExpression &line) const
{
    const QVector<Window> found = findWindows(line);
    // When nothing matches, the result is a default Window whose empty id makes isValid false.
    return found.isEmpty() ? Window() : found.first();
}

XDesktop::Window XDesktop::findViewableWindow(const QRegularExpression &line) const
{
    for (const Window &window : findWindows(line)) {
        if (isViewable(window))
            return window;
    }
    return {};
}

bool XDesktop::isViewable(const Window &window) const
{
    // Each call runs xwininfo -id once, and the window counts as viewable when the output contains
    // "IsViewable".
    return window.isValid()
        && run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window.id})
               .contains(QStringLiteral("IsViewable"));
}

void XDesktop::click(const QPoint &point) const
{
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
            QStringLiteral("click"), QStringLiteral("1")});
}

QImage XDesktop::grab(const QRect &area) const
{
    // With -fbdir, Xvfb keeps screen 0 in this file, and it is read whole on every call.
    QFile file(frameBufferDir.path() + QStringLiteral("/Xvfb_screen0"));
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray data = file.readAll();
    // The XWD header: 25 big-endian 32-bit fields, then the colour map.
    if (data.size() < 100)
        return QImage();
    // field(i) reads the i-th 32-bit big-endian word of the header, and the size check of 100
    // bytes covers all 25 of them.
    const auto field = [&data](int index) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()) + 4 * index);
    };
    // The words used are 0 header size, 4 width, 5 height, 7 byte order, 11 bits per pixel, 12
    // bytes per line and 19 colour-map entries.
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    // Pixels start after the header and 12 bytes per colour-map entry; for example, a 104-byte
    // header with 256 entries puts them at 3176.
    const qint64 pixels = qint64(headerSize) + qint64(colours) * 12;
    // The 24-bit screen that start() asks for: 32 bits a pixel, blue first.
    if (bitsPerPixel != 32 || byteOrder != 0 || pixels + qint64(bytesPerLine) * height > data.size()
        || !QRect(0, 0, int(width), int(height)).contains(area))
        return QImage();
    // Byte order 0 stores each 32-bit pixel least significant byte first, and RGB32 holds pixels
    // that way on a little-endian machine. The checks above keep every row copy inside the file
    // and the area inside the screen.
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        // The row address is pixels + bytesPerLine × (area.y + y) + 4 × area.x; for example,
        // bytesPerLine 5120 with area at (10, 2) and y 0 gives pixels + 10240 + 40.
        const char *row = data.constData() + pixels + qint64(bytesPerLine) * (area.y() + y) + 4 * area.x();
        std::memcpy(image.scanLine(y), row, size_t(4 * area.width()));
    }
    return image;
}
