#include "tests/testlib/ProgramCopy.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QTest>

#include <memory>

#include <windows.h>

#include <sddl.h>

// The single-instance guard listens on a named pipe. Pipe names are one name
// space for the whole machine, so the name holds the user's SID: another
// user's copy listens on a pipe of its own and cannot take this user's name.
class tst_InstancePipe : public QObject
{
    Q_OBJECT

private slots:
    void pipeNameHoldsTheUsersSid();

private:
    static QString ownSid();
};

QString tst_InstancePipe::ownSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> buffer(new char[size]);
    QString text;
    LPWSTR sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid, &sid)) {
        text = QString::fromWCharArray(sid);
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

void tst_InstancePipe::pipeNameHoldsTheUsersSid()
{
    const QString sid = ownSid();
    QVERIFY(sid.startsWith(QStringLiteral("S-1-")));
    ProgramCopy copy;
    QVERIFY(copy.isValid());
    copy.start();
    QVERIFY(copy.waitUntilServing(60000));

    const QString program = QFileInfo(copy.programPath()).fileName();
    QLocalSocket own;
    own.connectToServer(program + QLatin1Char('-') + sid);
    QVERIFY2(own.waitForConnected(5000), qPrintable(own.errorString()));
    own.abort();
    // Nothing listens on the name without it.
    QLocalSocket bare;
    bare.connectToServer(program);
    QVERIFY(!bare.waitForConnected(1000));
    // It ends as asked, within the wait, and cleanly.
    QCOMPARE(copy.stop(15000), 0);
}

QTEST_GUILESS_MAIN(tst_InstancePipe)
#include "tst_instancepipe.moc"
