/*
 * A page that shows a headline and a reason, both fixed at construction; headline() reads its text
 * back from the label.
 */
#include "shell/FaceUnavailablePage.h"

#include "ui_FaceUnavailablePage.h"

FaceUnavailablePage::FaceUnavailablePage(const QString &headline, const QString &reason, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::FaceUnavailablePage)
{
    ui->setupUi(this);
    ui->labHeadline->setText(headline);
    ui->labReason->setText(reason);
}

FaceUnavailablePage::~FaceUnavailablePage() = default;

QString FaceUnavailablePage::headline() const
{
    return ui->labHeadline->text();
}
