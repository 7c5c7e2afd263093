#include "tests/testlib/ProgramCopy.h"
#include "tests/testlib/WsTestClient.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <windows.h>

// Installed into Program Files, the program's folder is read-only for the
// clerk: the run log, settings changes and pictures go to
// %LOCALAPPDATA%\Tolvane instead. Windows keeps users out of Program Files with
// the folder's access list; Wine has none and its programs run as the Linux
// user, here root, who may write anywhere, so under Wine the folder is made
// immutable on the Linux side (chattr +i) instead.
class tst_ReadOnlyFolder : public QObject
{
    Q_OBJECT

private slots:
    void writesIntoTheUsersFolder();

private:
    static bool setReadOnly(const QString &folder, bool readOnly, QString *why);
};

bool tst_ReadOnlyFolder::setReadOnly(const QString &folder, bool readOnly, QString *why)
{
    using UnixName = char *(CDECL *)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    QStringList command;
    if (unixName) {
        char *name = unixName(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(folder).utf16()));
        if (!name) {
            *why = QStringLiteral("Wine gives no Linux name for %1").arg(folder);
            return false;
        }
        // Wine starts Linux programs by their Linux path on drive Z:.
        command = QStringList {QStringLiteral("Z:\\usr\\bin\\chattr"),
            readOnly ? QStringLiteral("+i") : QStringLiteral("-i"), QString::fromLocal8Bit(name)};
        HeapFree(GetProcessHeap(), 0, name);
    } else {
        // Windows: this user may no longer add files or folders there.
        command = QStringList {QStringLiteral("icacls"), QDir::toNativeSeparators(folder),
            readOnly ? QStringLiteral("/deny") : QStringLiteral("/remove:d"),
            readOnly ? QStringLiteral("%USERNAME%:(WD,AD)") : QStringLiteral("%USERNAME%")};
    }
    // Wine cannot tell when a Linux program it started has ended: what counts
    // is whether a file can be made there afterwards.
    if (!QProcess::startDetached(command.first(), command.mid(1))) {
        *why = QStringLiteral("%1 cannot be started").arg(command.first());
        return false;
    }
    const auto writable = [&folder] {
        QFile probe(folder + QStringLiteral("/probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.close();
        probe.remove();
        return true;
    };
    if (!QTest::qWaitFor([&] { return writable() != readOnly; }, 20000)) {
        *why = QStringLiteral("%1 did not make the folder %2")
                   .arg(command.join(QLatin1Char(' ')),
                       readOnly ? QStringLiteral("read-only") : QStringLiteral("writable"));
        return false;
    }
    return true;
}

void tst_ReadOnlyFolder::writesIntoTheUsersFolder()
{
    ProgramCopy copy;
    QVERIFY(copy.isValid());
    const QString userFolder
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tolvane");
    QDir(userFolder).removeRecursively();
    QString why;
    if (!setReadOnly(copy.binDir(), true, &why))
        QSKIP(qPrintable(QStringLiteral("The program's folder cannot be made read-only here: %1").arg(why)));

    copy.start(copy.binDir());
    const bool serving = ProgramCopy::waitForPort(10080, 60000);
    const QString log = [&userFolder] {
        QFile file(userFolder + QStringLiteral("/log/RunLog.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    bool answered = false;
    if (serving) {
        WsTestClient client;
        if (client.open(10080)) {
            client.send(QStringLiteral("ID_CARD_RED"));
            answered = client.waitForMessages(1, 20000);
        }
    }
    const int code = copy.stop(15000);
    QVERIFY2(setReadOnly(copy.binDir(), false, &why), qPrintable(why));

    QVERIFY(serving);
    QVERIFY(answered);
    QCOMPARE(code, 0);
    QVERIFY2(
        log.contains(QStringLiteral("is read-only for this user; the run log, settings changes and working "
                                    "folders are in")),
        qPrintable(log));
    // The card photo went there too, and nothing into the program's folder.
    QVERIFY(!QDir(userFolder + QStringLiteral("/cardphoto")).entryList(QDir::Files).isEmpty());
    QVERIFY(!QDir(copy.binDir() + QStringLiteral("/log")).exists());
    QVERIFY(!QDir(copy.binDir() + QStringLiteral("/cardphoto")).exists());
    QDir(userFolder).removeRecursively();
}

QTEST_GUILESS_MAIN(tst_ReadOnlyFolder)
#include "tst_readonlyfolder.moc"
