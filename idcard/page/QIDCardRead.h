#ifndef TOLVANE_QIDCARDREAD_H
#define TOLVANE_QIDCARDREAD_H

#include "shell/base/IDCardReadData.h"

#include <QDialog>
#include <QScopedPointer>
#include <QTimer>

namespace Ui {
class QIDCardRead;
}

// The ID card page: shows the person data and photo of the last card read,
// for a while (personalDataShownMs) or until the window goes to the tray. It
// never talks to the reader; its button only asks for a read.
class QIDCardRead : public QDialog
{
    Q_OBJECT

public:
    explicit QIDCardRead(QWidget *parent = nullptr);
    ~QIDCardRead() override;

    // Inside the main window the page only shows what browsers have read.
    void hideReadControls();

signals:
    void signal_click_read();

public slots:
    void on_btn_read_clicked();
    void show_Msg(int type, IDCardReadData &message);
    void postMessage(IDCardReadData cardData);
    // Empties every field and the photo.
    void clearRecord();

private:
    QScopedPointer<Ui::QIDCardRead> ui;
    QTimer clearTimer;
};

#endif
