// libFuzzer target: the reader's text buffer and its reported length to the card record,
// and the ID number to the photo's file name. The first two bytes are the length the
// reader reports (signed, so lies in both directions come up); the rest is the buffer,
// an exact-size heap block as the reader's is.
#include "idcard/IdCardHelper.h"
#include "tests/fuzz/targets/FuzzSupport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

using FuzzSupport::require;

namespace {

bool isPlainName(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return !text.isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    std::int16_t reported;
    std::memcpy(&reported, data, sizeof reported);
    const QByteArray message(reinterpret_cast<const char *>(data + 2), int(size - 2));

    IDCardReadData record;
    record.ip = QStringLiteral("127.0.0.1");
    record.port = 5;
    const bool isCard = IdCardHelper::recordFromMessage(message, reported, record);

    const int used = qBound(0, int(reported), message.size());
    require(isCard == (used > 0), "a card exactly when the reader reported text within its buffer");
    require(record.ip == QStringLiteral("127.0.0.1") && record.port == 5, "the client stays as it was");
    if (!isCard) {
        require(record.name.isNull() && record.idCard.isNull(), "no card leaves the record untouched");
        return 0;
    }
    for (const QString *field : {&record.name, &record.sex, &record.nation, &record.birthday, &record.address,
             &record.idCard, &record.extra1, &record.extra2, &record.extra3}) {
        require(
            !field->contains(QLatin1Char(';')) && !field->contains(QChar(0)), "no field holds a separator");
    }
    require(record.nation != QStringLiteral("其他") && record.nation != QStringLiteral("其它"),
        "the nation \"other\" is always replaced");

    // The ID number names a file only when it is plain, and then only inside cardphoto.
    const QString path = IdCardHelper::photoPath(record.idCard);
    require(path.isEmpty() == !IdCardHelper::isPhotoName(record.idCard), "one rule for name and path");
    if (!path.isEmpty()) {
        require(isPlainName(record.idCard), "a photo name is ASCII letters and digits");
        require(path.endsWith(QStringLiteral("/cardphoto/") + record.idCard + QStringLiteral(".jpg")),
            "the photo lies in cardphoto");
    }
    return 0;
}
