/*
 * Turns a list of detected emulators into a dialog of ticked rows and, once it is accepted, turns
 * the ticks back into entries. A row's number is the link between the two: rows are added in the
 * order of m_found, and chosen() looks the entry up by that number. Callers run the dialog first
 * and read the choice afterwards.
 */
#include "gui/launcher/emulatoroffer.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

EmulatorOfferDialog::EmulatorOfferDialog(const QList<Launcher::DetectedEmulator> &found, QWidget *parent)
    : QDialog(parent)
    , m_found(found)
{
    setWindowTitle(tr("Emulators found"));
    auto *layout = new QVBoxLayout(this);
    auto *intro =
        new QLabel(tr("These PSP emulators are on this computer. Tick those to add to your list of "
                      "emulators; you can change them later under Options → Settings → Emulators."));
    intro->setObjectName(QStringLiteral("offerIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("foundList"));
    for (const Launcher::DetectedEmulator &emulator : found) {
        // Giving m_list as the parent appends the item, so row 2 shows m_found.at(2); sorting or
        // filtering the rows would make chosen() return the wrong entries.
        auto *item = new QListWidgetItem(
            QStringLiteral("%1\n    %2").arg(emulator.entry.name, emulator.where), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setToolTip(
            Launcher::joinArguments(QStringList{emulator.entry.program} + emulator.entry.arguments));
    }
    layout->addWidget(m_list, 1);

    auto *buttons = new QDialogButtonBox;
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("addButton"));
    buttons->addButton(tr("Not now"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("notNowButton"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(sizeHint().expandedTo(QSize(520, 300)));
}

// Reads the ticks as they stand, whether the dialog was accepted or not, so the caller has to
// check the result of exec() first.
QList<Launcher::EmulatorEntry> EmulatorOfferDialog::chosen() const
{
    QList<Launcher::EmulatorEntry> entries;
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->checkState() == Qt::Checked)
            entries << m_found.at(row).entry;
    }
    return entries;
}
