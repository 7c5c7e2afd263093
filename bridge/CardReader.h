#ifndef TOLVANE_CARDREADER_H
#define TOLVANE_CARDREADER_H

#include "shell/base/IDCardReadData.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

class IdCardHelper;
class QThread;

// The card reader on a thread of its own. A read blocks for as long as the
// reader takes; the thread that serves the pages must not wait for it. The
// reader takes one read at a time: the owner starts the next read only after
// cardRead has reported the last one.
class CardReader : public QObject
{
    Q_OBJECT

public:
    explicit CardReader(QObject *parent = nullptr);
    // Ends like finish() with the program's exit deadline, unless finish() ran.
    ~CardReader() override;

    // A read for a page's client; reported with its address and port.
    void readForClient(const QString &ip, uint port);
    // A read for the program's own card page.
    void readForPage();

    // Lets the read in progress end, then closes the reader, waiting no longer
    // than `deadline`. When the read does not end in time the reader stays open,
    // its thread is left to the end of the process and false is returned.
    bool finish(QDeadlineTimer deadline);

signals:
    // On the owner's thread, once per read.
    void cardRead(int type, IDCardReadData &record);

private:
    // What the reader thread hands results to; cut when the owner stops listening.
    struct Link;

    QThread *thread;
    IdCardHelper *helper; // lives on `thread`, deleted there as it ends
    std::shared_ptr<Link> link;
};

#endif
