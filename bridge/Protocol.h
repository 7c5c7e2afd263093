#ifndef TOLVANE_PROTOCOL_H
#define TOLVANE_PROTOCOL_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The words the bridge and its pages share, in one place. A page that offers
// the WebSocket subprotocol versionTwo speaks version 2 on its connection:
// every request ends in exactly one final answer, and face requests report
// their progress. Any other page speaks version 1, as the first pages were
// written for: card replies or "false"/"error", a photo, and silence
// otherwise.
namespace Protocol {

constexpr quint16 defaultPort = 10080;
// The second port, for browsers that refuse the first.
constexpr quint16 defaultExtraPort = 10081;

inline const QByteArray versionTwo = QByteArrayLiteral("tolvane.v2");

enum class Version
{
    One = 1,
    Two = 2,
};

// Requests.
inline const QString cardRequest = QStringLiteral("ID_CARD_RED");
inline const QString faceRequest = QStringLiteral("ID_FACE_RED");
inline const QString statusRequest = QStringLiteral("TOLVANE_STATUS");
inline const QString faceCancel = QStringLiteral("ID_FACE_CANCEL"); // version 2

// The "type" of every reply.
enum class ReplyType
{
    Status = 0,
    Card = 1,
    Face = 2,
    Final = 3, // version 2: how a request ended, other than with a card or photo
    Notice = 4, // version 2: what the clerk sees while a face request is open
};

// The members of the replies.
namespace Field {
inline const QString type = QStringLiteral("type");
// The card.
inline const QString name = QStringLiteral("Name");
inline const QString sex = QStringLiteral("Sex");
inline const QString nation = QStringLiteral("Nation");
inline const QString birthday = QStringLiteral("Birthday");
inline const QString address = QStringLiteral("Address");
inline const QString idNumber = QStringLiteral("IDCard");
inline const QString photo = QStringLiteral("ImgCode"); // the card's or the face photo
// Version 2's card validity.
inline const QString issuer = QStringLiteral("Issuer");
inline const QString validFrom = QStringLiteral("ValidFrom");
inline const QString validTo = QStringLiteral("ValidTo");
inline const QString expired = QStringLiteral("Expired");
// The status.
inline const QString version = QStringLiteral("version");
inline const QString reader = QStringLiteral("reader");
inline const QString collecting = QStringLiteral("collecting");
inline const QString ports = QStringLiteral("ports");
} // namespace Field

// Version 1's card outcomes other than a card.
inline const QString noCardText = QStringLiteral("false");
inline const QString noReaderText = QStringLiteral("error");

// Version 2's answer codes.
namespace Code {
inline const QString noCard = QStringLiteral("NO_CARD");
inline const QString noReader = QStringLiteral("NO_READER");
inline const QString windowClosed = QStringLiteral("WINDOW_CLOSED");
inline const QString busy = QStringLiteral("BUSY");
inline const QString replaced = QStringLiteral("REPLACED");
inline const QString cancelled = QStringLiteral("CANCELLED");
inline const QString unavailable = QStringLiteral("UNAVAILABLE");
inline const QString shutdown = QStringLiteral("SHUTDOWN");
inline const QString done = QStringLiteral("DONE");
inline const QString nothingToCancel = QStringLiteral("NOTHING_TO_CANCEL");
inline const QString unknownRequest = QStringLiteral("UNKNOWN_REQUEST");
inline const QString notAllowed = QStringLiteral("NOT_ALLOWED");
} // namespace Code

// The reason of the 1008 close of a page whose site is not served; clients
// stop reconnecting on it.
inline const QString notAllowedCloseReason = QStringLiteral("origin not allowed");

// Version 2's notice events: what the clerk sees while a face request is
// open, and a request's wait for the clerk's consent.
namespace Event {
inline const QString collecting = QStringLiteral("COLLECTING");
inline const QString attemptRefused = QStringLiteral("ATTEMPT_REFUSED");
inline const QString stopped = QStringLiteral("STOPPED");
inline const QString attemptsExhausted = QStringLiteral("ATTEMPTS_EXHAUSTED");
inline const QString cameraFailed = QStringLiteral("CAMERA_FAILED");
// The face services failed several times in a row: the collection pauses.
inline const QString servicePaused = QStringLiteral("SERVICE_PAUSED");
// The local face check's instruction to the person at the camera changed
// ("请靠近一点"); an empty message once the face is right.
inline const QString guidance = QStringLiteral("GUIDANCE");
// A card or face request waits for the clerk to allow the page's site.
inline const QString awaitingConsent = QStringLiteral("AWAITING_CONSENT");
} // namespace Event

// Every name above, for those who must know them all (the tests that hold
// the client and the README to this header).
inline const QStringList allRequests {cardRequest, faceRequest, statusRequest, faceCancel};
inline const QStringList allCodes {Code::noCard, Code::noReader, Code::windowClosed, Code::busy,
    Code::replaced, Code::cancelled, Code::unavailable, Code::shutdown, Code::done, Code::nothingToCancel,
    Code::unknownRequest, Code::notAllowed};
// The codes that end a page's card or face request: a client's errors.
inline const QStringList requestEndCodes {Code::noCard, Code::noReader, Code::windowClosed, Code::busy,
    Code::replaced, Code::cancelled, Code::unavailable, Code::shutdown, Code::notAllowed};
inline const QStringList allEvents {Event::collecting, Event::attemptRefused, Event::stopped,
    Event::attemptsExhausted, Event::cameraFailed, Event::servicePaused, Event::guidance, Event::awaitingConsent};

// Whether a handshake's Sec-WebSocket-Protocol values (comma lists, one per
// header line, joined) offer version 2.
bool offersVersionTwo(const QByteArray &offered);

// The compact JSON of a final answer and of a notice, members in this order;
// `message` is left out when empty.
QString finalAnswer(const QString &request, const QString &code, const QString &message = QString());
QString notice(const QString &request, const QString &event, const QString &message = QString());

// An unknown request as a final answer names it: its first characters only.
constexpr int shownRequestLength = 64;

} // namespace Protocol

#endif
