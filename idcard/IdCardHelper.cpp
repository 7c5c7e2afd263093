#include "idcard/IdCardHelper.h"

#include "idcard/SdtApiLibrary.h"
#include "shell/base/ImageBase64.h"
#include "shell/base/PersonalData.h"
#include "shell/base/RunLog.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <cstring>

namespace {

// The port number of the first USB reader; no other port is tried.
constexpr int readerPort = 1001;
// The reader fills at most 304 bytes of text.
constexpr int messageBufferSize = 304;
// The photo folder's text, zero-terminated: 200 bytes for the page's reads,
// 300 for a client's.
constexpr int pageDirectoryBufferSize = 200;
constexpr int clientDirectoryBufferSize = 300;
constexpr int photoWidth = 102;
constexpr int photoHeight = 126;
constexpr int photoQuality = 80;

// The reader's text fields, each ended by one or more zero bytes. Runs of
// separators collapse, so an empty field between two others is lost.
QStringList readerItems(const QByteArray &message, int length)
{
    QByteArray bytes = message.left(length);
    bytes.replace('\0', ';');
    QString text = QString::fromLocal8Bit(bytes);
    text.replace(QRegularExpression(QStringLiteral("[;]+")), QStringLiteral(";"));
    return text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

// Names that Windows takes for devices in every folder, whatever the extension.
bool isWindowsDeviceName(const QString &text)
{
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"), QRegularExpression::CaseInsensitiveOption);
    return device.match(text).hasMatch();
}

// The ID number names the photo file: only ASCII letters and digits keep every
// card text inside "cardphoto", and no device name may stand for a file.
bool isPlainFileName(const QString &text)
{
    if (text.isEmpty() || isWindowsDeviceName(text))
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

// Writes `bytes` to `path` whole, or leaves the file as it was; why not, when
// not. Unbuffered, so that every write reaches the file system here: a full
// disk met by a buffered flush would pass QSaveFile::commit() unseen and
// leave a file cut short.
QString writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    qint64 written = 0;
    while (written < bytes.size()) {
        // A short write is followed by one that fails and says why.
        const qint64 chunk = file.write(bytes.constData() + written, bytes.size() - written);
        if (chunk <= 0)
            return file.errorString(); // the temporary file goes with `file`
        written += chunk;
    }
    if (!file.commit())
        return file.errorString();
    // commit() puts the file in place even when closing it failed.
    if (file.error() != QFileDevice::NoError || QFileInfo(path).size() != bytes.size()) {
        const QString why = file.error() != QFileDevice::NoError ? file.errorString()
                                                                 : QStringLiteral("the file came out short");
        QFile::remove(path);
        return why;
    }
    return QString();
}

} // namespace

bool IdCardHelper::isPhotoName(const QString &idCard)
{
    return isPlainFileName(idCard);
}

QString IdCardHelper::photoPath(const QString &idCard)
{
    if (!isPhotoName(idCard))
        return QString();
    return QDir::currentPath() + QStringLiteral("/cardphoto/") + idCard + QStringLiteral(".jpg");
}

IdCardHelper::IdCardHelper(QObject *parent)
    : QObject(parent)
{
    // Loads the reader library now, so that a missing one shows in the log at start-up.
    SdtApiLibrary::instance();
}

IdCardHelper::~IdCardHelper()
{
    SdtApiLibrary::instance().closeComm();
}

void IdCardHelper::readCard()
{
    IDCardReadData record;
    const int type = read(ReadFor::Page, record);
    emit show_message(type, record);
}

void IdCardHelper::readCardForClient(const QString &ip, uint port)
{
    IDCardReadData record;
    record.ip = ip;
    record.port = int(port);
    const int type = read(ReadFor::Client, record);
    emit show_message(type, record);
}

int IdCardHelper::read(ReadFor readFor, IDCardReadData &record)
{
    SdtApiLibrary &reader = SdtApiLibrary::instance();
    // A library put beside the program since the last try is taken now.
    reader.loadIfMissing();
    const bool forPage = readFor == ReadFor::Page;
    // The page's reads take any non-zero answer for success, a client's only 1.
    const auto succeeded = [forPage](int result) { return forPage ? result != 0 : result == 1; };

    // Opened anew for every read and left open: the reader may have been plugged
    // in since the last one.
    if (!succeeded(reader.initComm(readerPort))) {
        qDebug() << "Card reader: port" << readerPort << "did not open";
        return 3;
    }

    const QString photoDirectory = QDir::currentPath() + QStringLiteral("/cardphoto");

    if (!succeeded(reader.authenticate())) {
        qDebug() << "Card reader: no card selected";
        return 2;
    }

    // The library takes the folder in the local 8-bit code page, in a buffer of
    // fixed size that must keep its terminating zero.
    const QByteArray directoryText = photoDirectory.toLocal8Bit();
    const int directoryBufferSize = forPage ? pageDirectoryBufferSize : clientDirectoryBufferSize;
    if (directoryText.size() >= directoryBufferSize) {
        qWarning().noquote() << QStringLiteral("Card reader: card not read, the photo folder takes %1 bytes, "
                                               "more than the %2 the reader takes")
                                    .arg(directoryText.size())
                                    .arg(directoryBufferSize - 1);
        return 2;
    }
    if (QString::fromLocal8Bit(directoryText) != photoDirectory)
        qWarning() << "Card reader: the working directory cannot be written in the local code page;"
                   << "the card photo will be missing";

    // A card whose read writes no photo must not get the one of an earlier card.
    const QString bitmapPath = photoDirectory + QStringLiteral("/photo.bmp");
    bool staleBitmap = false;
    if (QFileInfo::exists(bitmapPath) && !QFile::remove(bitmapPath)) {
        qWarning() << "Card reader: cannot remove the earlier card's photo" << bitmapPath
                   << "; no card photo for this read";
        staleBitmap = true;
    }

    QByteArray directoryBuffer(directoryBufferSize, '\0');
    std::memcpy(directoryBuffer.data(), directoryText.constData(), size_t(directoryText.size()));
    QByteArray message(messageBufferSize, '\0');
    int length = 0;
    if (!succeeded(reader.readBaseMsgPhoto(
            reinterpret_cast<unsigned char *>(message.data()), &length, directoryBuffer.data()))) {
        qDebug() << "Card reader: the card could not be read";
        return 2;
    }
    if (!recordFromMessage(message, length, record))
        return 2;

    if (!isPlainFileName(record.idCard)) {
        qWarning() << "Card reader: no card photo written, the ID number is not a plain file name"
                   << "(ASCII letters and digits, not a device name)";
    } else if (!staleBitmap) {
        const QString photoPath = IdCardHelper::photoPath(record.idCard);
        // A client's read keeps the photo that an earlier read of the card
        // wrote, unless that one was cut short (a full disk, an older version).
        if (forPage || !tolvane::isWholeJpegFile(photoPath))
            convertCardPhoto(bitmapPath, photoPath);
    }

    return 1;
}

bool IdCardHelper::recordFromMessage(const QByteArray &message, int length, IDCardReadData &record)
{
    if (length < 0 || length > message.size()) {
        qWarning() << "Card reader reported" << length << "bytes of text, taken as"
                   << qBound(0, length, int(message.size()));
        length = qBound(0, length, int(message.size()));
    }
    // Success without any text is no card: a reply with every field empty would
    // pass for one.
    if (length == 0) {
        qWarning() << "Card reader: the read reported success without any text; taken as no card";
        return false;
    }

    const QStringList items = readerItems(message, length);
    const auto item = [&items](int index) { return index < items.size() ? items.at(index) : QString(); };
    record.name = item(0);
    record.sex = item(1);
    record.birthday = item(3);
    record.address = item(4);
    record.idCard = item(5);
    record.extra1 = item(6);
    record.extra2 = item(7);
    record.extra3 = item(8);
    // The text ends with its separator, which leaves an empty last item.
    record.itemCount = items.size() - (!items.isEmpty() && items.last().isEmpty() ? 1 : 0);

    const QString nation = item(2);
    if (nation == QStringLiteral("其他") || nation == QStringLiteral("其它"))
        record.nation = QStringLiteral("穿青人");
    else
        record.nation = nation;
    return true;
}

void IdCardHelper::convertCardPhoto(const QString &source, const QString &destination)
{
    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    const QImage photo = reader.read();
    if (photo.isNull()) {
        qDebug() << "Card reader: no card photo:" << reader.errorString();
        return;
    }
    const QImage scaled
        = photo.scaled(photoWidth, photoHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QString why = scaled.save(&buffer, "JPEG", photoQuality) ? writeWhole(destination, jpeg)
                                                             : QStringLiteral("it cannot be encoded as JPEG");
    if (why.isEmpty())
        return;
    // Written whole or not at all: what an earlier write left cut short goes too.
    if (QFileInfo::exists(destination) && !tolvane::isWholeJpegFile(destination)
        && !QFile::remove(destination))
        why += QStringLiteral("; the file cut short by an earlier write cannot be removed");
    qWarning().noquote() << QStringLiteral("Card reader: card photo %1 not written: %2; the next read of the "
                                           "card writes it again")
                                .arg(tolvane::logQuoted(tolvane::loggedPicturePath(destination)), why);
}
