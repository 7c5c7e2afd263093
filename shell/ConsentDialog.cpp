#include "shell/ConsentDialog.h"

#include "ui_ConsentDialog.h"

#include <QPushButton>
#include <QShowEvent>

ConsentDialog::ConsentDialog(const QString &origin, int answerTimeoutMs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::ConsentDialog)
    , site(origin)
{
    ui->setupUi(this);
    // A site's name is shown as it is: no markup of its own.
    ui->labOrigin->setTextFormat(Qt::PlainText);
    ui->labOrigin->setText(origin);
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
