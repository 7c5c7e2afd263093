/*
 * Tests FaceStateMachine two ways: a table of event sequences, each row checking the commands the
 * machine sends in answer to each event and then its final state, wishes and settledness; and a
 * seeded random walk of 2000 events, drawn each time from what fake loops could report at that
 * moment. RecordingDriver captures the commands the machine gives, apply turns an event word into
 * the matching machine call, and FakeLoops models the camera and collection loops so every command
 * can be judged against what they are doing. After each random event brokenInvariant checks the
 * machine against itself and against the fake loops.
 */
#include "face/FaceStateMachine.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Records what the machine asks of the loops, one word a command.
class RecordingDriver : public FaceStateMachine::Driver
{
public:
    // Each override only appends its word; the driver never reports back, so every report reaches
    // the machine through apply.
    void openCamera() override { commands << QStringLiteral("open"); }
    void closeCamera() override { commands << QStringLiteral("close"); }
    void startCollection() override { commands << QStringLiteral("collect"); }
    void stopCollection() override { commands << QStringLiteral("stopCollect"); }

    // The commands since the last call, space separated.
    QString take()
    {
        // Joining with spaces keeps one entry per event: an event that stops the collection and
        // closes the camera yields "stopCollect close", and an event with no command yields the
        // empty string the table writes as "".
        const QString words = commands.join(QLatin1Char(' '));
        commands.clear();
        return words;
    }

    // Public so the random test can read each command on its own and clear the list without
    // joining.
    QStringList commands;
};

// One wish or report by its word; false for a word the table misspelt.
bool apply(FaceStateMachine &machine, const QString &event)
{
    // "failed" and "accepted" pass true to cameraEnded and collectionEnded, while "ended" and
    // "collectionEnded" pass false.
    if (event == QLatin1String("preview"))
        machine.wishPreview(true);
    else if (event == QLatin1String("nopreview"))
        machine.wishPreview(false);
    else if (event == QLatin1String("collect"))
        machine.wishCollection(true);
    else if (event == QLatin1String("nocollect"))
        machine.wishCollection(false);
    else if (event == QLatin1String("hidden"))
        machine.setPageVisible(false);
    else if (event == QLatin1String("visible"))
        machine.setPageVisible(true);
    else if (event == QLatin1String("shutdown"))
        machine.shutDown();
    else if (event == QLatin1String("opened"))
        machine.cameraOpened();
    else if (event == QLatin1String("ended"))
        machine.cameraEnded(false);
    else if (event == QLatin1String("failed"))
        machine.cameraEnded(true);
    else if (event == QLatin1String("collectionEnded"))
        machine.collectionEnded(false);
    else if (event == QLatin1String("accepted"))
        machine.collectionEnded(true);
    else
        return false;
    return true;
}

// What the fake loops are doing, as the commands and the reports so far leave them.
struct FakeLoops
{
    bool cameraAlive = false; // opened by a command, no end reported yet
    // True only once the current camera has reported "opened"; each open resets it.
    bool cameraOpened = false;
    // A close was sent for the current camera, so a second close or a collect on it is wrong.
    bool closeAsked = false;
    bool collectionAlive = false;
    // A stop was sent for the current collection; it stays alive until its end is reported.
    bool stopAsked = false;
    // Set only when "shutdown" is reported; afterwards any open or collect is wrong.
    bool shutDown = false;

    // Takes one command; says what is wrong with it, if anything.
    QString command(const QString &word)
    {
        // The checks run in order, so an open while a camera is alive is reported as a second open
        // even after the shutdown.
        if (word == QLatin1String("open")) {
            if (cameraAlive)
                return QStringLiteral("a second open before the camera ended");
            // The old collection still waits on the old camera's frames.
            if (collectionAlive)
                return QStringLiteral("an open before the old collection ended");
            if (shutDown)
                return QStringLiteral("an open after the shutdown");
            // A new camera starts unopened, with no close asked.
            cameraAlive = true;
            cameraOpened = false;
            closeAsked = false;
        } else if (word == QLatin1String("close")) {
            // Closing twice, or with no camera, is refused the same way.
            if (!cameraAlive || closeAsked)
                return QStringLiteral("a close without a camera to close");
            closeAsked = true;
        } else if (word == QLatin1String("collect")) {
            if (collectionAlive)
                return QStringLiteral("a collect while another collection runs");
            // A collect needs a camera that has reported "opened" and has no close pending.
            if (!cameraAlive || !cameraOpened || closeAsked)
                return QStringLiteral("a collect while the camera is not open");
            if (shutDown)
                return QStringLiteral("a collect after the shutdown");
            collectionAlive = true;
            stopAsked = false;
        } else if (word == QLatin1String("stopCollect")) {
            if (!collectionAlive || stopAsked)
                return QStringLiteral("a stopCollect without a collection to stop");
            stopAsked = true;
        }
        // The empty string means the command is acceptable; an unknown word is accepted without a
        // check.
        return QString();
    }

    // The reports the loops may make now; the wishes are always possible.
    QStringList possibleEvents() const
    {
        // "shutdown" is not among these; the random test injects it only at its chosen index, so
        // the list never holds fewer than these six wishes.
        QStringList events {"preview", "nopreview", "collect", "nocollect", "hidden", "visible"};
        // "opened" is offered at most once per camera, as cameraOpened blocks a second one.
        if (cameraAlive && !cameraOpened)
            events << QStringLiteral("opened");
        // A camera may end or fail before it ever opens, so both are offered whenever it is alive.
        if (cameraAlive)
            events << QStringLiteral("ended") << QStringLiteral("failed");
        if (collectionAlive)
            events << QStringLiteral("collectionEnded") << QStringLiteral("accepted");
        return events;
    }

    // Updates the fake loops for a report; wishes and unknown words change nothing.
    void report(const QString &event)
    {
        if (event == QLatin1String("opened"))
            cameraOpened = true;
        else if (event == QLatin1String("ended") || event == QLatin1String("failed"))
            cameraAlive = false;
        else if (event == QLatin1String("collectionEnded") || event == QLatin1String("accepted"))
            collectionAlive = false;
        else if (event == QLatin1String("shutdown"))
            shutDown = true;
    }
};

// What must hold between any two events; empty when it does.
QString brokenInvariant(const FaceStateMachine &machine, const FakeLoops &loops)
{
    // A collection wish made without a preview must not stick, as the table row "collect without a
    // preview is ignored" also expects.
    if (machine.collectionWished() && !machine.previewWished())
        return QStringLiteral("a collection wished without a preview");
    const FaceState state = machine.state();
    // Opening and Stopping must be exactly the unsettled states: for Opening the left side is
    // true, so isSettled() must be false, or the two sides match and the check fails.
    if ((state == FaceState::Opening || state == FaceState::Stopping) == machine.isSettled())
        return QStringLiteral("state %1 disagrees with isSettled()").arg(tolvane::faceStateName(state));
    // While unsettled the wishes need not hold yet; only a loop that can still report is required.
    if (!machine.isSettled()) {
        // Waiting is only right while a loop is still there to report.
        if (!loops.cameraAlive && !loops.collectionAlive)
            return QStringLiteral("waits though no loop runs");
        return QString();
    }
    // Settled, the camera runs exactly when a preview is wished and the page is visible.
    if (machine.cameraRunning() != (machine.previewWished() && machine.pageVisible()))
        return QStringLiteral("settled with the camera running %1 against the wishes")
            .arg(machine.cameraRunning());
    // Settled, the collection runs exactly when it is wished and the camera is open.
    if (machine.collectionRunning() != (machine.collectionWished() && machine.cameraOpen()))
        return QStringLiteral("settled with the collection running %1 against the wishes")
            .arg(machine.collectionRunning());
    // The machine's view of both loops must also match what the fake loops say is alive.
    if (machine.cameraRunning() != loops.cameraAlive)
        return QStringLiteral("settled while the camera loop alive is %1").arg(loops.cameraAlive);
    if (machine.collectionRunning() != loops.collectionAlive)
        return QStringLiteral("settled while the collection alive is %1").arg(loops.collectionAlive);
    return QString();
}

} // namespace

class TestFaceStateMachine : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void randomEventsKeepInvariants_data();
    void randomEventsKeepInvariants();
};

// `commands` holds, for each event, what the machine asked in answer to it.
void TestFaceStateMachine::events_data()
{
    // Each row's commands list has one entry per event, aligned by position.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<FaceState>("state");
    QTest::addColumn<bool>("collectionWished");
    QTest::addColumn<bool>("previewWished");
    QTest::addColumn<bool>("settled");

    QTest::newRow("preview opens the camera") << QStringList {"preview", "opened"} << QStringList {"open", ""}
                                              << FaceState::Previewing << false << true << true;
    QTest::newRow("collect waits for the camera to open")
        << QStringList {"preview", "collect", "opened"} << QStringList {"open", "", "collect"}
        << FaceState::Collecting << true << true << true;
    QTest::newRow("collect without a preview is ignored")
        << QStringList {"collect", "preview", "opened"} << QStringList {"", "open", ""}
        << FaceState::Previewing << false << true << true;
    // The "opened" that arrives after the stop changes nothing: the machine stays in Stopping and
    // waits for the end report.
    QTest::newRow("stop while opening waits for the end, a late open is ignored")
        << QStringList {"preview", "nopreview", "opened"} << QStringList {"open", "close", ""}
        << FaceState::Stopping << false << false << false;
    QTest::newRow("stop while opening ends idle")
        << QStringList {"preview", "nopreview", "ended"} << QStringList {"open", "close", ""}
        << FaceState::Idle << false << false << true;
    // Traced: "nopreview" sends "stopCollect close"; the new preview and collect wishes send
    // nothing while the old loops still run; "open" goes only after both ends are in, and
    // "collect" only after the new camera opens.
    QTest::newRow("quick stop and start, camera ends first") << QStringList {"preview", "opened", "collect",
        "nopreview", "preview", "collect", "ended", "collectionEnded",
        "opened"} << QStringList {"open", "", "collect", "stopCollect close", "", "", "", "open", "collect"}
                                                             << FaceState::Collecting << true << true << true;
    QTest::newRow("quick stop and start, collection ends first")
        << QStringList {"preview", "opened", "collect", "nopreview", "preview", "collect", "collectionEnded",
               "ended", "opened"}
        << QStringList {"open", "", "collect", "stopCollect close", "", "", "", "open", "collect"}
        << FaceState::Collecting << true << true << true;
    QTest::newRow("last wish wins while stopping")
        << QStringList {"preview", "opened", "nopreview", "preview", "nopreview", "ended"}
        << QStringList {"open", "", "close", "", "", ""} << FaceState::Idle << false << false << true;
    QTest::newRow("collection restarted while the old one ends")
        << QStringList {"preview", "opened", "collect", "nocollect", "collect", "collectionEnded"}
        << QStringList {"open", "", "collect", "stopCollect", "", "collect"} << FaceState::Collecting << true
        << true << true;
    // After "failed" the collection wish is gone, and the second preview sends a fresh open,
    // leaving the machine unsettled in Opening.
    QTest::newRow("camera fails to open, a later preview opens again")
        << QStringList {"preview", "collect", "failed", "preview"} << QStringList {"open", "", "", "open"}
        << FaceState::Opening << false << true << false;
    // A lost camera makes the machine stop the collection and drop both wishes.
    QTest::newRow("camera lost while collecting")
        << QStringList {"preview", "opened", "collect", "failed", "collectionEnded"}
        << QStringList {"open", "", "collect", "stopCollect", ""} << FaceState::Idle << false << false
        << true;
    QTest::newRow("camera lost, the collection reports first")
        << QStringList {"preview", "opened", "collect", "collectionEnded", "failed"}
        << QStringList {"open", "", "collect", "", ""} << FaceState::Idle << false << false << true;
    QTest::newRow("failed open after a stop keeps the newer preview")
        << QStringList {"preview", "nopreview", "preview", "failed", "opened"}
        << QStringList {"open", "close", "", "open", ""} << FaceState::Previewing << false << true << true;
    // An accepted photo makes the machine close the camera and drop the preview wish.
    QTest::newRow("accepted photo ends the preview")
        << QStringList {"preview", "opened", "collect", "accepted", "ended"}
        << QStringList {"open", "", "collect", "close", ""} << FaceState::Idle << false << false << true;
    QTest::newRow("collection gives up, the preview goes on")
        << QStringList {"preview", "opened", "collect", "collectionEnded"}
        << QStringList {"open", "", "collect", ""} << FaceState::Previewing << false << true << true;
    QTest::newRow("hidden page closes the camera, visible opens it after the end")
        << QStringList {"preview", "opened", "hidden", "visible", "ended", "opened"}
        << QStringList {"open", "", "close", "", "open", ""} << FaceState::Previewing << false << true
        << true;
    QTest::newRow("preview wished while hidden opens when visible")
        << QStringList {"hidden", "preview", "visible"} << QStringList {"", "", "open"} << FaceState::Opening
        << false << true << false;
    // After the shutdown, wishes send no commands and both stay false while the old loops report
    // their ends.
    QTest::newRow("shutdown stops everything, later wishes are ignored")
        << QStringList {"preview", "opened", "collect", "shutdown", "preview", "collect", "visible",
               "collectionEnded", "ended"}
        << QStringList {"open", "", "collect", "stopCollect close", "", "", "", "", ""} << FaceState::Idle
        << false << false << true;
    QTest::newRow("shutdown while stopping drops the waiting preview")
        << QStringList {"preview", "nopreview", "preview", "shutdown", "ended"}
        << QStringList {"open", "close", "", "", ""} << FaceState::Idle << false << false << true;
}

void TestFaceStateMachine::events()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, commands);
    QFETCH(FaceState, state);
    QFETCH(bool, collectionWished);
    QFETCH(bool, previewWished);
    QFETCH(bool, settled);

    RecordingDriver driver;
    FaceStateMachine machine(driver);
    QStringList answers;
    // Commands are taken after each event so that each answer lines up with its event in the
    // commands column.
    for (const QString &event : events) {
        QVERIFY2(apply(machine, event), qPrintable(QStringLiteral("unknown event ") + event));
        answers << driver.take();
    }

    QCOMPARE(answers, commands);
    // Comparing the names rather than the enum values makes a failure print readable states.
    QCOMPARE(QByteArray(tolvane::faceStateName(machine.state())), QByteArray(tolvane::faceStateName(state)));
    QCOMPARE(machine.collectionWished(), collectionWished);
    QCOMPARE(machine.previewWished(), previewWished);
    QCOMPARE(machine.isSettled(), settled);
}

void TestFaceStateMachine::randomEventsKeepInvariants_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("shutDownAt"); // -1: never

    QTest::newRow("seed 1") << quint32(1) << -1;
    QTest::newRow("seed 4242") << quint32(4242) << -1;
    // Shutting down at event 1700 leaves 300 events in which any open or collect the machine sends
    // is caught by FakeLoops.
    QTest::newRow("seed 90210, shut down late") << quint32(90210) << 1700;
}

// Wishes and reports the loops could make at that moment, in random order.
void TestFaceStateMachine::randomEventsKeepInvariants()
{
    QFETCH(quint32, seed);
    QFETCH(int, shutDownAt);

    RecordingDriver driver;
    FaceStateMachine machine(driver);
    FakeLoops loops;
    // Seeded, so a failing run repeats with the same events; the failure message carries the seed
    // and the event index.
    QRandomGenerator random(seed);

    for (int index = 0; index < 2000; ++index) {
        const QStringList possible = loops.possibleEvents();
        // bounded picks an index in [0, size), and the list is never empty since the wishes are
        // always in it.
        const QString event
            = index == shutDownAt ? QStringLiteral("shutdown") : possible.at(random.bounded(possible.size()));
        const QString where = QStringLiteral("seed %1, event %2 (%3): ").arg(seed).arg(index).arg(event);

        // Reporting to the fake loops first means an open sent in answer to "ended" is checked
        // against a camera already marked dead, not flagged as a second open.
        loops.report(event);
        QVERIFY(apply(machine, event));
        // Commands are checked in the order the machine sent them, since an open must follow the
        // end it waits for.
        for (const QString &command : qAsConst(driver.commands)) {
            const QString wrong = loops.command(command);
            QVERIFY2(wrong.isEmpty(), qPrintable(where + wrong));
        }
        // Cleared so the next event's commands are judged on their own.
        driver.commands.clear();
        const QString broken = brokenInvariant(machine, loops);
        QVERIFY2(broken.isEmpty(), qPrintable(where + broken));
    }
}

QTEST_GUILESS_MAIN(TestFaceStateMachine)
#include "tst_facestatemachine.moc"
