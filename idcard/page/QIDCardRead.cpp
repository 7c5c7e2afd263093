#include "idcard/page/QIDCardRead.h"

#include "ui_QIDCardRead.h"

#include "idcard/IdCardHelper.h"
#include "shell/base/PersonalData.h"

#include <QPixmap>

QIDCardRead::QIDCardRead(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QIDCardRead)
{
    ui->setupUi(this);
    clearTimer.setSingleShot(true);
    clearTimer.setInterval(personalDataShownMs);
    connect(&clearTimer, &QTimer::timeout, this, &QIDCardRead::clearRecord);
}

QIDCardRead::~QIDCardRead() = default;

void QIDCardRead::hideReadControls()
{
    ui->btn_read->hide();
    ui->plainTextEdit->hide();
}

void QIDCardRead::on_btn_read_clicked()
{
    emit signal_click_read();
}

void QIDCardRead::show_Msg(int type, IDCardReadData &message)
{
    Q_UNUSED(type)
    ui->edit_name->setText(message.name);
    ui->edit_sex->setText(message.sex);
    ui->edit_idcard->setText(message.idCard);
    ui->edit_birthday->setText(message.birthday);
    ui->edit_nation->setText(message.nation);
    // A text wider than its field shows where it begins.
    for (QLineEdit *edit : {ui->edit_name, ui->edit_sex, ui->edit_idcard, ui->edit_birthday, ui->edit_nation})
        edit->setCursorPosition(0);

    // A missing or unreadable file gives a null pixmap, which clears the picture.
    QPixmap photo;
    const QString path = IdCardHelper::photoPath(message.idCard);
    // Scaled once, keeping its proportions; the label centres it and does not
    // stretch it again.
    if (!path.isEmpty() && photo.load(path))
        photo = photo.scaled(ui->lab_photo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ui->lab_photo->setPixmap(photo);
    clearTimer.start();
}

void QIDCardRead::clearRecord()
{
    clearTimer.stop();
    for (QLineEdit *edit : {ui->edit_name, ui->edit_sex, ui->edit_idcard, ui->edit_birthday, ui->edit_nation})
        edit->clear();
    ui->lab_photo->setPixmap(QPixmap());
}

void QIDCardRead::postMessage(IDCardReadData cardData)
{
    Q_UNUSED(cardData)
}
