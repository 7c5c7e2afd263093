#ifndef TOLVANE_CONSENTDIALOG_H
#define TOLVANE_CONSENTDIALOG_H

#include <QDialog>
#include <QScopedPointer>
#include <QString>
#include <QTimer>

class QLabel;
class QShowEvent;

namespace Ui {
class ConsentDialog;
}

// Asks the clerk whether the pages of one web site may read the ID card and
// take face photos. Shows who owns the site (its registrable domain) large,
// with the whole origin beneath, wrapped and never cut. Made so that a click or key meant for the browser
// cannot allow it: "拒绝" is the default button, and "允许" takes no key or click for its first second on
// screen. Unanswered, it refuses by itself.
class ConsentDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Answer
    {
        None, // closed without an answer (Escape, the window's close button)
        Allowed,
        Refused,
        TimedOut,
    };

    static constexpr int allowDelayMs = 1000;

    ConsentDialog(const QString &origin, int answerTimeoutMs, QWidget *parent = nullptr);
    ~ConsentDialog() override;

    QString origin() const { return site; }
    // A label's text as the clerk reads it, without its break opportunities.
    static QString shownText(const QLabel *label);
    Answer answer() const { return given; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void answerWith(Answer answer);

    QScopedPointer<Ui::ConsentDialog> ui;
    QString site;
    Answer given = Answer::None;
    QTimer allowDelay;
    QTimer answerTimeout;
};

#endif
