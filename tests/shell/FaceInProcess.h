#ifndef TOLVANE_TEST_FACEINPROCESS_H
#define TOLVANE_TEST_FACEINPROCESS_H

#include "tests/testlib/LocalHttpServer.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

// What the tests of the main window in their own process share: a working
// folder with a camera, and the Setup.ini that points the window at it.
namespace FaceInProcess {

// The folders the program makes at its start, and a camera of five pictures
// of `colour` played over and over (camera/frame_%03d.png); made current.
inline bool prepareWorkFolder(const QString &workDir, const QColor &colour)
{
    for (const char *folder : {"cardphoto", "gatherPhoto", "facePhoto", "camera"}) {
        if (!QDir().mkpath(workDir + QLatin1Char('/') + QLatin1String(folder)))
            return false;
    }
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(colour);
    for (int i = 0; i < 5; ++i) {
        if (!frame.save(workDir + QStringLiteral("/camera/frame_%1.png").arg(i, 3, 10, QLatin1Char('0'))))
            return false;
    }
    return QDir::setCurrent(workDir);
}

// The window's bridge on 10080 only, every site allowed, attempts without a
// pause judged by the face-check server "/check" of `services`, the settings
// server "/facesetting.json" there, and the camera of prepareWorkFolder().
inline bool writeSetup(const QString &path, const LocalHttpServer &services, const QString &workDir)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text
        = QStringLiteral("[base]\nextraPort=0\nallowedOrigins=*\ncollectTimer=0\nverifyType=2\nlocalCheck=0\n"
                         "checkUrl=%1\nfileUrl=%2\nvideoSource=%3\n")
              .arg(services.url(QStringLiteral("/check")), services.url(QStringLiteral("/facesetting.json")),
                  workDir + QStringLiteral("/camera/frame_%03d.png"))
              .toUtf8();
    return file.write(text) == text.size();
}

} // namespace FaceInProcess

#endif
