#ifndef TOLVANE_FACEUNAVAILABLEPAGE_H
#define TOLVANE_FACEUNAVAILABLEPAGE_H

#include <QScopedPointer>
#include <QString>
#include <QWidget>

namespace Ui {
class FaceUnavailablePage;
}

// Stands in the face page's place when the face library cannot serve: tells
// the clerk what to do, and the technical reason for whoever helps.
class FaceUnavailablePage : public QWidget
{
    Q_OBJECT

public:
    FaceUnavailablePage(const QString &headline, const QString &reason, QWidget *parent = nullptr);
    ~FaceUnavailablePage() override;

    QString headline() const;

private:
    QScopedPointer<Ui::FaceUnavailablePage> ui;
};

#endif
