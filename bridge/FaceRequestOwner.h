#ifndef TOLVANE_FACEREQUESTOWNER_H
#define TOLVANE_FACEREQUESTOWNER_H

#include "bridge/ClientId.h"
#include "bridge/PageRequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class LogThrottle;
class PageConnections;

// The face request the face page serves, one at a time, each with a number
// of its own. Only this knows which page asked: the face page hears of the
// number and the site, and reports the photo, what the clerk sees and the
// end by number. A report for a number that is not the open request's (it
// ended: photo, cancel, replaced, window closed, page gone, exit) goes
// nowhere, so a request never gets two final answers.
//
// While a page's request is open and its page connected, only a page of the
// same web origin may take it over; the same page asking again joins it and
// gets one copy of its answer per request it sent (version 2). The clerk's
// own 人脸采集 opens a request without a page, which any page's takes over.
class FaceRequestOwner : public QObject
{
    Q_OBJECT

public:
    FaceRequestOwner(const PageConnections &pages, LogThrottle *lines, QObject *parent = nullptr);

    // "ID_FACE_RED" of a page.
    void ask(const PageRequest &request);
    // The clerk's 人脸采集.
    void askForProgram();
    // "ID_FACE_CANCEL" of a page (version 2).
    void cancel(const PageRequest &request);
    void pageGone(const ClientId &client);

    // The face page's reports on request `number`.
    void photo(quint64 number, const QByteArray &jpeg);
    void notice(quint64 number, const QString &event, const QString &message);
    // It ended on the face page; a version 2 page is answered with `code`
    // unless it is empty.
    void ended(quint64 number, const QString &code, const QString &message);

    // The program ends: the open request is answered SHUTDOWN.
    void shutDown();

    // The open request's number, 0 for none.
    quint64 openRequest() const;

signals:
    // Request `number` is open (again, when a page joined it): the face page
    // is to serve it. `origin` is the asking page's; none for the clerk's own.
    void opened(quint64 number, QString origin, bool forPage);
    // The page of request `number` went away, or cancelled it; it is over.
    void pageLeft(quint64 number);
    void cancelled(quint64 number);

private:
    struct Request
    {
        quint64 number = 0;
        ClientId client; // null for the clerk's own
        QString origin;
        Protocol::Version version = Protocol::Version::One;
        int asked = 1; // the page's requests it answers
        bool open = false;
    };

    bool isOpen() const;
    void open(const ClientId &client, const QString &origin, Protocol::Version version);
    // Ends the open request, answering a version 2 page with `code` unless it is empty.
    void close(const QString &why, const QString &code = QString(), const QString &message = QString());

    const PageConnections &pages;
    LogThrottle *requestLines;
    Request current;
    quint64 lastNumber = 0;
};

#endif
