#ifndef TOLVANE_TEST_FACEWINDOW_H
#define TOLVANE_TEST_FACEWINDOW_H

#include "tests/testlib/LocalHttpServer.h"
#include "tests/testlib/ProgramCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// What the desktop tests of the face page know of the program's window and of
// its process.
namespace FaceWindow {

// The window's line in `xwininfo -root -tree`.
inline QRegularExpression titleLine()
{
    return QRegularExpression(QString::fromUtf8("\"身份证人脸信息采集程序\""));
}

// The tray icon docked in the panel: top-level windows stand five blanks in,
// the panel's children further.
inline QRegularExpression iconInPanelLine()
{
    return QRegularExpression(QStringLiteral("^\\s{8,}0x[0-9a-f]+ \"Tolvane\": \\(\"Tolvane\""));
}

// The page stack's top left corner in the window: the form puts it at 9,9 of
// the central widget, which sits below the menu bar (empty) and the toolbar
// with its 60-pixel icons, 67 pixels together in Qt's Fusion style as Xvfb
// shows it.
constexpr int pageLeft = 9;
constexpr int pageTop = 67 + 9;

// The centre of "开始采集" (70,500 100x30 in the face page) for a window at
// `window` (absolute).
inline QPoint startButton(const QRect &window)
{
    return window.topLeft() + QPoint(pageLeft + 70 + 50, pageTop + 500 + 15);
}

// The centre of "停止采集" (200,500 100x30 in the face page).
inline QPoint stopButton(const QRect &window)
{
    return window.topLeft() + QPoint(pageLeft + 200 + 50, pageTop + 500 + 15);
}

// The toolbar's buttons in their order: 身份证阅读, 人脸采集 (60-pixel icons
// in buttons 64 pixels apart, from 1,1), then 退出程序 (no icon: its text, whose
// width follows the font, starts at 131).
inline QPoint idCardAction(const QRect &window)
{
    return window.topLeft() + QPoint(33, 33);
}
inline QPoint faceAction(const QRect &window)
{
    return window.topLeft() + QPoint(97, 33);
}
inline QPoint exitAction(const QRect &window)
{
    return window.topLeft() + QPoint(140, 33);
}

// The program's Setup.ini: a [base] group of these keys, in this order.
inline bool writeSetup(const ProgramCopy &copy, const QList<QPair<QString, QString>> &base)
{
    QFile file(copy.binDir() + QStringLiteral("/Setup.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text = "[base]\n";
    for (const auto &key : base)
        text += key.first.toUtf8() + '=' + key.second.toUtf8() + '\n';
    return file.write(text) == text.size();
}

// Setup.ini of a face page test: `clip` as the camera, the face services of
// `faceServices` judging every attempt at once (no local face check) with the
// default thresholds, the settings document of `settingsServer`, and the first
// port only.
inline QList<QPair<QString, QString>> faceSetup(
    const QString &clip, const LocalHttpServer &faceServices, const LocalHttpServer &settingsServer)
{
    return {{QStringLiteral("videoSource"), clip}, {QStringLiteral("verifyType"), QStringLiteral("1")},
        {QStringLiteral("collectTimer"), QStringLiteral("0")},
        {QStringLiteral("localCheck"), QStringLiteral("0")},
        {QStringLiteral("extraPort"), QStringLiteral("0")},
        {QStringLiteral("faceApiUrl"), faceServices.url(QString())},
        {QStringLiteral("authUrl"), faceServices.url(QStringLiteral("/auth"))},
        {QStringLiteral("validUrl"), faceServices.url(QStringLiteral("/valid/detect"))},
        {QStringLiteral("fileUrl"), settingsServer.url(QStringLiteral("/facesetting.json"))}};
}

inline bool writeFaceSetup(const ProgramCopy &copy, const QString &clip, const LocalHttpServer &faceServices,
    const LocalHttpServer &settingsServer)
{
    return writeSetup(copy, faceSetup(clip, faceServices, settingsServer));
}

// True while process `pid` reads the video `clip` past its first fifth and
// before its last: the preview plays it. Opening a video reads its head and
// its index at the end; only the frames lie in between. Linux only (/proc).
inline bool playsVideo(qint64 pid, const QString &clip)
{
    const QFileInfo video(clip);
    const QString target = video.canonicalFilePath();
    const qint64 size = video.size();
    const QString process = QStringLiteral("/proc/%1").arg(pid);
    const QStringList descriptors = QDir(process + QStringLiteral("/fd"))
                                        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : descriptors) {
        if (QFileInfo(process + QStringLiteral("/fd/") + fd).symLinkTarget() != target)
            continue;
        QFile info(process + QStringLiteral("/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        const QRegularExpressionMatch position
            = QRegularExpression(QStringLiteral("^pos:\\s*(\\d+)"), QRegularExpression::MultilineOption)
                  .match(QString::fromLatin1(info.readAll()));
        const qint64 pos = position.captured(1).toLongLong();
        if (position.hasMatch() && pos > size / 5 && pos < size * 4 / 5)
            return true;
    }
    return false;
}

} // namespace FaceWindow

#endif
