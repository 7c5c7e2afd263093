#include "shell/ConsentDialog.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

// What the clerk reads in the question about a web site: who owns the site,
// large and in the letters the browser sent, and the whole origin beneath,
// however long, never cut.
class tst_ConsentDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsTheSiteItsOwnerAndAllOfTheOrigin_data();
    void showsTheSiteItsOwnerAndAllOfTheOrigin();
};

namespace {

// Whether the whole of `label`'s text fits the label and the label the dialog.
bool showsAllOf(const QLabel *label, const QWidget *dialog)
{
    const QRect inDialog(label->mapTo(dialog, QPoint(0, 0)), label->size());
    return label->isVisible() && dialog->rect().contains(inDialog)
        && label->heightForWidth(label->width()) <= label->height()
        && label->sizeHint().width() <= label->width();
}

} // namespace

void tst_ConsentDialog::showsTheSiteItsOwnerAndAllOfTheOrigin_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("unicode"); // empty: not shown

    QTest::newRow("a long name that starts like the platform's")
        << "https://platform.example.gov.cn.secure-login-verify-account-session-renewal-0123456789."
           "identity-check-portal-service-gateway.node-0123456789.attacker.com"
        << "attacker.com" << QString();
    QTest::newRow("a public suffix of two labels") << "https://platform.example.gov.cn:8443"
                                                   << "example.gov.cn" << QString();
    // "exаmple" with a Cyrillic "а": the ASCII form large, the letters beneath.
    QTest::newRow("look-alike letters of another script")
        << "https://platform.xn--exmple-4nf.com"
        << "xn--exmple-4nf.com" << QString::fromUtf8("ex\xd0\xb0mple.com");
    QTest::newRow("an international name") << "https://xn--fiqs8s.xn--fiqs8s"
                                           << "xn--fiqs8s.xn--fiqs8s" << QString::fromUtf8("中国.中国");
    QTest::newRow("an IP address, whole") << "http://192.168.10.5:8080"
                                          << "192.168.10.5" << QString();
    QTest::newRow("IPv6, whole") << "http://[::1]:8080"
                                 << "::1" << QString();
    QTest::newRow("localhost, whole") << "http://localhost:3000"
                                      << "localhost" << QString();
    QTest::newRow("a name without a public suffix, whole") << "https://intranet.platform.corp-internal"
                                                           << "intranet.platform.corp-internal" << QString();
}

void tst_ConsentDialog::showsTheSiteItsOwnerAndAllOfTheOrigin()
{
    QFETCH(QString, origin);
    QFETCH(QString, owner);
    QFETCH(QString, unicode);

    ConsentDialog dialog(origin, 60000);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto *domain = dialog.findChild<QLabel *>(QStringLiteral("labDomain"));
    const auto *international = dialog.findChild<QLabel *>(QStringLiteral("labUnicode"));
    const auto *full = dialog.findChild<QLabel *>(QStringLiteral("labOrigin"));
    QVERIFY(domain && international && full);

    QCOMPARE(ConsentDialog::shownText(domain), owner);
    QVERIFY2(showsAllOf(domain, &dialog), qPrintable(owner));
    // Larger than the rest of the question.
    QVERIFY(domain->fontInfo().pixelSize() > full->fontInfo().pixelSize());
    QCOMPARE(international->isVisible(), !unicode.isEmpty());
    if (!unicode.isEmpty()) {
        QCOMPARE(ConsentDialog::shownText(international), unicode);
        QVERIFY(showsAllOf(international, &dialog));
    }
    QCOMPARE(ConsentDialog::shownText(full), origin);
    QVERIFY2(showsAllOf(full, &dialog), qPrintable(origin));

    // The picture the clerk sees holds the text: the labels are drawn, not blank.
    const QImage picture = dialog.grab().toImage();
    const QRect ownerArea(domain->mapTo(&dialog, QPoint(0, 0)), domain->size());
    const QRgb background = picture.pixel(ownerArea.topLeft());
    bool drawn = false;
    for (int y = ownerArea.top(); y <= ownerArea.bottom() && !drawn; ++y) {
        for (int x = ownerArea.left(); x <= ownerArea.right() && !drawn; ++x)
            drawn = picture.pixel(x, y) != background;
    }
    QVERIFY(drawn);
}

QTEST_MAIN(tst_ConsentDialog)
#include "tst_consentdialog.moc"
