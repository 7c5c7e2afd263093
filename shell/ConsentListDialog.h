#ifndef TOLVANE_CONSENTLISTDIALOG_H
#define TOLVANE_CONSENTLISTDIALOG_H

#include <QDialog>
#include <QScopedPointer>

class OriginConsent;

namespace Ui {
class ConsentListDialog;
}

// The web sites the clerk has allowed or refused, each with a button that
// withdraws the decision, so that the site's pages are asked about again.
class ConsentListDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConsentListDialog(OriginConsent *consent, QWidget *parent = nullptr);
    ~ConsentListDialog() override;

public slots:
    void refresh();

private:
    QScopedPointer<Ui::ConsentListDialog> ui;
    OriginConsent *consent;
};

#endif
