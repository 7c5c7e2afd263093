/*
 * Builds the JSON text replies the bridge sends to pages, and the card line the run log keeps.
 * CardRead takes one card read and builds its six plain fields once, keeping the raw record beside
 * them for the validity fields and for masking. reply() picks the reply from the result type and
 * the page's protocol version, and logged() turns the same read into a whole or masked log line.
 * face() and status() each build a single reply, and every reply is serialised through
 * compactJson.
 */
#include "bridge/Replies.h"

#include "shell/base/PersonalData.h"
#include "shell/base/RunLog.h"

#include <QDate>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace Replies {

namespace {

// Version 2's Issuer, ValidFrom, ValidTo and Expired.
void addValidity(QJsonObject &card, const IDCardReadData &record)
{
    // The reader's text gives them as items 6 to 8; an older card's text may end before.
    if (record.itemCount < 9)
        return;
    // These three go in before the expiry is judged, so a version-2 card reply carries them even
    // when Expired is left out.
    card.insert(Protocol::Field::issuer, record.extra1);
    card.insert(Protocol::Field::validFrom, record.extra2);
    card.insert(Protocol::Field::validTo, record.extra3);
    const QString validTo = record.extra3.trimmed();
    // The for-life text means the card never expires, so Expired is false and no date is parsed.
    if (validTo == QStringLiteral("长期")) {
        card.insert(Protocol::Field::expired, false);
        return;
    }
    // Both checks must pass. "20301231" parses as 31 December 2030. A text of another length, or
    // an impossible date such as "20301332", is logged and Expired is omitted.
    const QDate until = QDate::fromString(validTo, QStringLiteral("yyyyMMdd"));
    if (validTo.size() != 8 || !until.isValid()) {
        qWarning().noquote() << QStringLiteral("Card valid until %1: neither a date nor for life; "
                                               "the reply says nothing of its expiry")
                                    .arg(tolvane::logQuoted(validTo));
        return;
    }
    // The comparison is strict, so a card valid until today still counts as not expired.
    card.insert(Protocol::Field::expired, until < QDate::currentDate());
}

// Nothing here, alone or together, gives the ID number back: the birth date
// is part of it and is left out.
QJsonObject masked(const IDCardReadData &record)
{
    // Empty text stays empty rather than becoming a lone mark. Otherwise the first count
    // characters are kept and the mark is added, e.g. "Anna" with count 1 and "*" gives "A*".
    const auto firstOf = [](const QString &text, int count, const QString &mark) {
        return text.isEmpty() ? QString() : text.left(count) + mark;
    };
    // There is no birthday member, and the address keeps only its first six characters.
    return {{Protocol::Field::name, firstOf(record.name, 1, QStringLiteral("*"))},
        {Protocol::Field::sex, record.sex}, {Protocol::Field::nation, record.nation},
        {Protocol::Field::address, firstOf(record.address, 6, QStringLiteral("…"))},
        {Protocol::Field::idNumber, tolvane::maskedIdNumber(record.idCard)}};
}

} // namespace

QString compactJson(const QJsonObject &object)
{
    // Compact output has no spaces or newlines. QJsonObject keeps its keys sorted, which gives the
    // ascending member order.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The fields are built once here and shared by reply() and logged(), so neither rebuilds them per
// call.
CardRead::CardRead(int resultType, const IDCardReadData &read, const QString &photo)
    : type(resultType)
    , record(read)
    , fields({{Protocol::Field::name, read.name}, {Protocol::Field::sex, read.sex},
          {Protocol::Field::nation, read.nation}, {Protocol::Field::birthday, read.birthday},
          {Protocol::Field::address, read.address}, {Protocol::Field::idNumber, read.idCard}})
    , photoBase64(photo)
{
}

QString CardRead::reply(Protocol::Version version) const
{
    const bool two = version == Protocol::Version::Two;
    switch (type) {
    case 1: {
        // The reply works on a copy, so the stored fields stay the six plain ones that logged()
        // relies on.
        QJsonObject card = fields;
        card.insert(Protocol::Field::type, int(Protocol::ReplyType::Card));
        card.insert(Protocol::Field::photo, photoBase64);
        if (two)
            addValidity(card, record);
        return compactJson(card);
    }
    // No card: a version-2 page gets a final answer with the noCard code, and a version-1 page
    // gets the plain text.
    case 2:
        return two ? Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::noCard)
                   : Protocol::noCardText;
    // Same pattern as the case above, with the no-reader code and text.
    case 3:
        return two ? Protocol::finalAnswer(Protocol::cardRequest, Protocol::Code::noReader)
                   : Protocol::noReaderText;
    default:
        // Any other result type gives an empty string, which the header treats as nothing to tell
        // a page.
        return QString();
    }
}

QString CardRead::logged(bool whole) const
{
    // The masked form is rebuilt from the record on each call and is never stored.
    return compactJson(whole ? fields : masked(record));
}

QString face(const QByteArray &jpeg)
{
    // Base64 output is pure ASCII, so reading it as Latin-1 is exact.
    return compactJson({{Protocol::Field::photo, QString::fromLatin1(jpeg.toBase64())},
        {Protocol::Field::type, int(Protocol::ReplyType::Face)}});
}

QString status(const QString &version, bool reader, bool collecting, const QList<quint16> &ports)
{
    QJsonArray listening;
    for (const quint16 port : ports)
        listening.append(int(port));
    return compactJson({{Protocol::Field::type, int(Protocol::ReplyType::Status)},
        {Protocol::Field::version, version}, {Protocol::Field::reader, reader},
        {Protocol::Field::collecting, collecting}, {Protocol::Field::ports, listening}});
}

} // namespace Replies
