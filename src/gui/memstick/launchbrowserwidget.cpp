/*
 * Carries the work the memory-stick browsers have in common, from choosing a source to starting
 * the selected item through GameLauncher. A subclass calls bindForm(), then restoreSource(), and
 * its refresh slot calls reload(), which checks the source, scans it and replaces the table
 * through installRows(). Loading clears m_selectedPath, and onCurrentChanged() sets it from a
 * hidden last column; launching and opening the folder do nothing while it is empty. m_restoring
 * is set while a remembered source is loaded, when a failed check shows no box and stores nothing.
 */
#include "gui/memstick/launchbrowserwidget.h"

#include "core/memstick/memsticksource.h"
#include "gui/common/appsettings.h"
#include "gui/common/openfolder.h"
#include "gui/launcher/gamelauncher.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

namespace
{

// The emulators a browser starts, in the order of its buttons, named as on them.
struct MenuEmulator {
    Launcher::Emulator emulator;
    const char *name;
};
const MenuEmulator kMenuEmulators[] = {
    {Launcher::Emulator::Voska, "VOSKA"},
    {Launcher::Emulator::Fenwix, "KALDOR (C#)"},
    {Launcher::Emulator::Norvik, "NORVIK"},
    {Launcher::Emulator::Branto, "BRANTO"},
};

} // namespace

LaunchBrowserWidget::LaunchBrowserWidget(Launcher::Browser browser, QWidget *parent)
    : QWidget(parent)
    , m_browser(browser)
{
}

void LaunchBrowserWidget::bindForm(const Form &form)
{
    m_form = form;
    {
        // The first item added becomes the current one; blocked, that change starts no load before
        // restoreSource() asks for it.
        const QSignalBlocker blocker(m_form.sources);
        BrowserTable::fillSourceCombo(m_form.sources, m_form.sourceList);
    }
    m_form.table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_form.table, &QWidget::customContextMenuRequested, this, &LaunchBrowserWidget::showContextMenu);

    // Play: the default emulator for EBOOTs, or any other from its menu.
    if (m_form.buttonGrid) {
        // Made without a parent: adding it to the grid gives it one.
        m_play = new QToolButton;
        m_play->setObjectName(QStringLiteral("playButton"));
        m_play->setText(tr("Play"));
        m_play->setToolTip(tr("Start the selected one with the default emulator, or choose one"));
        m_play->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // A click on the button itself emits clicked(), and only the arrow beside it opens the
        // menu.
        m_play->setPopupMode(QToolButton::MenuButtonPopup);
        // As large as the buttons beside it.
        m_play->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (!m_form.runButtons.isEmpty())
            m_play->setMinimumHeight(m_form.runButtons.first()->sizeHint().height());
        auto *menu = new QMenu(m_play);
        m_play->setMenu(menu);
        // Refilled at each opening, so the menu follows changed settings and the present
        // selection.
        connect(menu, &QMenu::aboutToShow, this, &LaunchBrowserWidget::fillPlayMenu);
        connect(m_play, &QToolButton::clicked, this, [this] { launchWithEntry(QString()); });
        m_form.buttonGrid->addWidget(m_play, 1, 1);
    }
}

int LaunchBrowserWidget::sourceAt(int position) const
{
    // A position outside the list, such as -1 for a selector without a current item, gives None.
    return m_form.sourceList.value(position, MemoryStickSource::None);
}

void LaunchBrowserWidget::fillPlayMenu()
{
    QMenu *menu = m_play->menu();
    menu->clear();
    const Settings settings = AppSettings::instance()->values();
    const QList<Launcher::EmulatorEntry> entries =
        AppSettings::instance()->emulatorList().offeredFor(m_browser, settings);
    for (const Launcher::EmulatorEntry &entry : entries) {
        // Copied for the action, which outlives this list of entries.
        const QString id = entry.id;
        menu->addAction(entry.name, this, [this, id] { launchWithEntry(id); })
            ->setEnabled(!m_selectedPath.isEmpty());
    }
    if (entries.isEmpty())
        menu->addAction(tr("No emulator is set up (Options → Settings)"))->setEnabled(false);
}

void LaunchBrowserWidget::launchWithEntry(const QString &entryId)
{
    // Play can be clicked with no row selected, so the test sits here, where the button, its menu
    // and the context menu all pass.
    if (m_selectedPath.isEmpty())
        return;
    GameLauncher::launch({m_selectedPath, QString(), QString(), QString()}, entryId, this, m_browser);
}

void LaunchBrowserWidget::restoreSource(const std::function<void(int)> &refresh)
{
    const int position =
        int(m_form.sourceList.indexOf(BrowserTable::rememberedSource(m_form.rememberedUnder)));
    // -1 means the remembered source is not offered in this browser, and 0 is the empty choice;
    // both start with an empty table.
    if (position <= 0) {
        refresh(0);
        return;
    }
    // Blocked so that moving the selector does not start a load besides the one asked for below.
    const QSignalBlocker blocker(m_form.sources);
    m_form.sources->setCurrentIndex(position);
    // A plain flag is enough because refresh() returns only when the load is over.
    m_restoring = true;
    refresh(position);
    m_restoring = false;
}

void LaunchBrowserWidget::reload(int position, const std::function<BrowserTable::SourceCheck()> &open,
                                 const std::function<QList<Row>(const QString &)> &scan)
{
    // The old row is gone with the old table: Run must not start what is no longer shown.
    m_selectedPath.clear();
    for (QPushButton *button : std::as_const(m_form.runButtons))
        button->setEnabled(true);
    if (position <= 0 || position >= m_form.sourceList.size()) {
        installRows({}, false);
        if (!m_restoring)
            BrowserTable::rememberSource(m_form.rememberedUnder, MemoryStickSource::None);
        return;
    }
    const BrowserTable::SourceCheck check = open();
    if (!check.isOpenable()) {
        {
            // Going back to the empty choice must not emit a change, which would run reload()
            // again inside this one.
            const QSignalBlocker blocker(m_form.sources);
            m_form.sources->setCurrentIndex(0);
        }
        installRows({}, false);
        if (m_restoring)
            return;
        // The box is modal, so the selector and the table are reset before it opens and already
        // show the empty state behind it.
        BrowserTable::showSourceProblem(this, check);
        BrowserTable::rememberSource(m_form.rememberedUnder, MemoryStickSource::None);
        return;
    }
    // The selector waits while its source is read, so that one load ends before the next.
    m_form.sources->setEnabled(false);
    const QString folder = check.folder;
    // The work gets its own copies of the function and the folder and uses nothing of this widget;
    // the rows enter the table only after it returns.
    const QList<Row> rows = inBackground<QList<Row>>([scan, folder] { return scan(folder); });
    m_form.sources->setEnabled(true);
    installRows(rows, true);
    // Stored only once the source has been opened and read. After a restore the name is the same,
    // so nothing is written.
    BrowserTable::rememberSource(m_form.rememberedUnder, m_form.sourceList.at(position));
}

void LaunchBrowserWidget::installRows(const QList<Row> &rows, bool fromSource)
{
    const int visible = int(m_form.headers.size());
    // The extra column carries each row's path. With the six headers of the applications browser
    // the model has seven columns, and the path sits in column 6.
    auto *model = new QStandardItemModel(int(rows.size()), fromSource ? visible + 1 : visible);
    for (int column = 0; column < visible; ++column)
        model->setHeaderData(column, Qt::Horizontal,
                             QCoreApplication::translate(m_form.context, m_form.headers.at(column).toUtf8()));
    BrowserTable::install(m_form.table, model);
    if (!fromSource)
        return;

    // Hidden only after install(), since the view has that column only once the model is set.
    m_form.table->setColumnHidden(visible, true);
    for (int row = 0; row < rows.size(); ++row) {
        const Row &entry = rows.at(row);
        model->setData(model->index(row, 0), BrowserTable::halfSize(entry.icon), Qt::DecorationRole);
        // Column 0 is the icon, so the text at 0 goes to column 1. A row with too few texts gets
        // empty cells.
        for (int column = 1; column < visible; ++column) {
            BrowserTable::setCellText(model, row, column, entry.texts.value(column - 1));
        }
        model->setData(model->index(row, visible), entry.path);
    }
    BrowserTable::fitColumns(m_form.table, m_form.widths);
    // install() brings a new selection model each time, so the connection is made anew; the old
    // one went with the deleted selection model.
    connect(m_form.table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &LaunchBrowserWidget::onCurrentChanged);
}

void LaunchBrowserWidget::onCurrentChanged(const QModelIndex &current)
{
    // When no row is current the index is invalid, its data is empty and the path is cleared with
    // it.
    m_selectedPath = current.siblingAtColumn(int(m_form.headers.size())).data().toString();
}

void LaunchBrowserWidget::launch(Launcher::Emulator emulator)
{
    // An emulator that does not serve this kind of browser is passed over without a message.
    if (Launcher::builtInServes(emulator, m_browser))
        launchWithEntry(Launcher::builtInId(emulator));
}

void LaunchBrowserWidget::RunVOSKA()
{
    launch(Launcher::Emulator::Voska);
}

void LaunchBrowserWidget::RunFENWIX()
{
    launch(Launcher::Emulator::Fenwix);
}

void LaunchBrowserWidget::RunBRANTO()
{
    launch(Launcher::Emulator::Branto);
}

void LaunchBrowserWidget::RunNORV()
{
    launch(Launcher::Emulator::Norvik);
}

void LaunchBrowserWidget::openContainingFolder()
{
    if (m_selectedPath.isEmpty())
        return;
    openFolder(this, QFileInfo(m_selectedPath).absolutePath());
}

bool LaunchBrowserWidget::populateContextMenu(QMenu *menu)
{
    if (m_selectedPath.isEmpty())
        return false;
    const Settings settings = AppSettings::instance()->values();
    bool anyEmulator = false;
    // Today's emulators first, in the user's order.
    for (const Launcher::EmulatorEntry &entry :
         AppSettings::instance()->emulatorList().offeredFor(m_browser, settings)) {
        // The built-in ones come from kMenuEmulators below and would otherwise appear twice.
        if (entry.builtIn)
            continue;
        anyEmulator = true;
        const QString id = entry.id;
        menu->addAction(tr("Launch with %1").arg(entry.name), this, [this, id] { launchWithEntry(id); });
    }
    for (const MenuEmulator &entry : kMenuEmulators) {
        // An emulator without a folder in the settings is left out.
        if (Launcher::emulatorFolder(entry.emulator, settings).isEmpty())
            continue;
        anyEmulator = true;
        const Launcher::Emulator emulator = entry.emulator;
        menu->addAction(tr("Launch with %1").arg(QString::fromLatin1(entry.name)), this,
                        [this, emulator] { launch(emulator); });
    }
    if (!anyEmulator)
        menu->addAction(tr("No emulator is set up (Options → Settings)"))->setEnabled(false);
    menu->addSeparator();
    menu->addAction(tr("Open containing folder"), this, &LaunchBrowserWidget::openContainingFolder);
    return true;
}

void LaunchBrowserWidget::showContextMenu(const QPoint &pos)
{
    // The menu is for the row under the pointer, which becomes the selected one.
    const QModelIndex index = m_form.table->indexAt(pos);
    // Making the row current runs onCurrentChanged(), so m_selectedPath is right before
    // populateContextMenu() reads it. A click below the rows keeps the present selection, and the
    // menu then acts on that one.
    if (index.isValid())
        m_form.table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
    QMenu menu;
    // The position of a table's context menu request is relative to its viewport, not to the table
    // with its headers.
    if (populateContextMenu(&menu))
        menu.exec(m_form.table->viewport()->mapToGlobal(pos));
}
