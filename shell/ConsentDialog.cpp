#include "shell/ConsentDialog.h"

#include "ui_ConsentDialog.h"

#include "bridge/OriginPolicy.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

namespace {

constexpr int textWidth = 400;

// A line may break after any character: a web site's name has no blanks.
QString wrappableAnywhere(const QString &text)
{
    QString wrappable;
    wrappable.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (!wrappable.isEmpty())
            wrappable += QChar(0x200B);
        wrappable += c;
    }
    return wrappable;
}

} // namespace

QString ConsentDialog::shownText(const QLabel *label)
{
    return label->text().remove(QChar(0x200B));
}

ConsentDialog::ConsentDialog(const QString &origin, int answerTimeoutMs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::ConsentDialog)
    , site(origin)
{
    ui->setupUi(this);
    // The text is as wide as the question; a longer name wraps, and the dialog grows to it.
    for (QLabel *label : {ui->labQuestion, ui->labDomain, ui->labUnicode, ui->labOrigin, ui->labHint}) {
        label->setFixedWidth(textWidth);
        // A site's name is shown as it is: no markup of its own.
        label->setTextFormat(Qt::PlainText);
    }
    // Who owns the site, large, in the letters the browser sent: look-alike
    // letters of another script show as "xn--…" there, and the end of a long
    // name is never cut off.
    const QString domain = OriginPolicy::registrableDomain(origin);
    ui->labDomain->setText(wrappableAnywhere(domain));
    const QString unicode = QUrl::fromAce(domain.toLatin1());
    ui->labUnicode->setText(wrappableAnywhere(unicode));
    ui->labUnicode->setVisible(!unicode.isEmpty() && unicode != domain);
    ui->labOrigin->setText(wrappableAnywhere(origin));
    ui->btnAllow->setEnabled(false);
    ui->btnAllow->setAutoDefault(false);
    ui->btnRefuse->setDefault(true);
    ui->btnRefuse->setFocus();

    allowDelay.setSingleShot(true);
    allowDelay.setInterval(allowDelayMs);
    connect(&allowDelay, &QTimer::timeout, ui->btnAllow, [this] { ui->btnAllow->setEnabled(true); });
    answerTimeout.setSingleShot(true);
    answerTimeout.setInterval(answerTimeoutMs);
    connect(&answerTimeout, &QTimer::timeout, this, [this] { answerWith(Answer::TimedOut); });

    connect(ui->btnAllow, &QPushButton::clicked, this, [this] { answerWith(Answer::Allowed); });
    connect(ui->btnRefuse, &QPushButton::clicked, this, [this] { answerWith(Answer::Refused); });
}

ConsentDialog::~ConsentDialog() = default;

void ConsentDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The first second counts from the moment the clerk can see it.
    if (!allowDelay.isActive() && !ui->btnAllow->isEnabled())
        allowDelay.start();
    if (!answerTimeout.isActive() && given == Answer::None)
        answerTimeout.start();
}

void ConsentDialog::answerWith(Answer answer)
{
    if (given != Answer::None)
        return;
    given = answer;
    allowDelay.stop();
    answerTimeout.stop();
    if (answer == Answer::Allowed)
        accept();
    else
        reject();
}
