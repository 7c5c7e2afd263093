/*
 * Fills the table behind the dialog that lists web sites. refresh() clears the table and adds one
 * row per origin from three groups in turn: allowed, refused, and those the consent object left
 * unasked this hour. Each row gets a button bound to withdraw or allow on the OriginConsent passed
 * in. Those calls emit decisionsChanged when they change a decision, and that signal calls
 * refresh() again, so the table follows every change.
 */
#include "shell/ConsentListDialog.h"

#include "bridge/OriginPolicy.h"
#include "config/Settings.h"
#include "shell/OriginConsent.h"
#include "ui_ConsentListDialog.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidgetItem>

ConsentListDialog::ConsentListDialog(OriginConsent *origins, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ConsentListDialog)
    , consent(origins)
{
    ui->setupUi(this);
    // The origin column takes the spare width, and the decision and button columns fit their text.
    ui->tabSites->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->tabSites->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    ui->tabSites->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    // Decisions made anywhere, by the question dialog or by a button here, rebuild the table
    // through this connection.
    connect(origins, &OriginConsent::decisionsChanged, this, &ConsentListDialog::refresh);
    refresh();
}

ConsentListDialog::~ConsentListDialog() = default;

void ConsentListDialog::refresh()
{
    // A deployer's list leaves the clerk nothing to decide.
    ui->labDeployer->setVisible(
        OriginPolicy::fromSetting(Settings::allowedOrigins.get()).mode() != OriginPolicy::Mode::Consent);
    // Dropping every row also deletes the old items and cell widgets, the buttons included.
    ui->tabSites->setRowCount(0);
    // Each site with what was decided and the button that changes it: a
    // decision is withdrawn; a site not asked about for the hour's questions
    // can be allowed by hand.
    const struct
    {
        QStringList origins;
        QString decision;
        QString action;
        QString objectName;
        // The member called with the row's origin: withdraw for decided sites, allow for the
        // unasked ones.
        void (OriginConsent::*act)(QString origin);
    } lists[] = {
        {OriginConsent::allowedOrigins(), tr("允许"), tr("撤销"), QStringLiteral("withdraw:"),
            &OriginConsent::withdraw},
        {OriginConsent::refusedOrigins(), tr("拒绝"), tr("撤销"), QStringLiteral("withdraw:"),
            &OriginConsent::withdraw},
        {consent->refusedForTheHour(), tr("未询问(本小时询问过多)"), tr("允许"), QStringLiteral("allow:"),
            &OriginConsent::allow},
    };
    for (const auto &list : lists) {
        for (const QString &origin : list.origins) {
            const int row = ui->tabSites->rowCount();
            ui->tabSites->insertRow(row);
            auto *site = new QTableWidgetItem(origin);
            // With only this flag, the text can be neither edited nor selected.
            site->setFlags(Qt::ItemIsEnabled);
            ui->tabSites->setItem(row, 0, site);
            auto *decision = new QTableWidgetItem(list.decision);
            decision->setFlags(Qt::ItemIsEnabled);
            ui->tabSites->setItem(row, 1, decision);
            auto *button = new QPushButton(list.action);
            // The name is the prefix followed by the origin, so each row's button can be found by
            // its site.
            button->setObjectName(list.objectName + origin);
            // Copied out of the local table, which no longer exists when the click is delivered.
            const auto act = list.act;
            // Queued: the list is built anew, this button with it, once the click is over.
            OriginConsent *const decisions = consent;
            connect(
                button, &QPushButton::clicked, decisions,
                [decisions, origin, act] { (decisions->*act)(origin); }, Qt::QueuedConnection);
            ui->tabSites->setCellWidget(row, 2, button);
        }
    }
    // The note shows only when none of the three groups had an origin.
    ui->labEmpty->setVisible(ui->tabSites->rowCount() == 0);
}
