/*
 * Lists the saves of one chosen source in a table and copies, trashes or restores them. A selector
 * entry is turned into a source number, showSource loads that source through loadSaveSource, and
 * buildTable puts the scanned entries into a new model. Each new model brings a new selection
 * model, so connections and hidden rows are set up again after every install. m_gameFilter, when
 * not empty, hides the saves of other games and brings up the backup list. Copy and delete both
 * start from selectedRows, which leaves out hidden rows, and work on the paths kept in a hidden
 * column.
 */
#include "gui/memstick/saveswidget.h"
#include "ui_saveswidget.h"

#include "core/disc/pspmetadata.h"
#include "core/memstick/memsticksource.h"
#include "core/memstick/savebackup.h"
#include "gui/memstick/browsertable.h"

#include "gui/common/appsettings.h"
#include "gui/launcher/gamelauncher.h"

#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace
{

// Passed both when reading and when storing the source, so the constructor finds what showSource
// stored in the run before.
const QString kRememberedSource = QStringLiteral("browsers/savesource");
// A question about more saves names these many and counts the rest.
constexpr int kNamedSaves = 10;

// The order is relied on: installEmptyModel creates just the first four columns, and fitColumns
// gets its widths by position. DetailColumn and PathColumn exist only in buildTable's model, where
// they stay hidden and carry the text for the detail label and the paths for copying and deleting.
enum Column { IconColumn, DirectoryColumn, GameTitleColumn, SaveTitleColumn, DetailColumn, PathColumn };

// Indexed directly by source number in loadSaveSource, so the rows must keep the order of the
// MemoryStickSource values. The blank first row stands for None, which is turned away before any
// lookup. Sources from kCount upwards have no row here and get empty texts.
const BrowserTable::SourceTexts kSourceTexts[] = {
    {},
    {"PSP device path not found", "PSP device not found. Set the path of PSP device in configuration menu",
     "ms0 Folder not found", "PSP's savedata folder not found.Are you sure that "},
    {"Local path setting not found", "Local path not found. Set the local path in configuration menu",
     "Saves Folder not found", "Local Saves folder not found.Are you sure that "},
    {"VOSKA emulator path not found",
     "VOSKA emulator not found. Set the path of voska emulator in configuration menu", "ms0 Folder not found",
     "VOSKA savedata folder not found.Are you sure that "},
    {"BRANTO emulator path not found",
     "BRANTO emulator not found. Set the path of branto emulator in configuration menu",
     "ms0 Folder not found", "BRANTO savedata folder not found.Are you sure that "},
    {"NORVIK emulator path not found",
     "NORVIK emulator not found. Set the path of norvik emulator in configuration menu",
     "ms0 Folder not found", "NORVIK savedata folder not found.Are you sure that "},
};

} // namespace

savesWidget::savesWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::savesWidget>())
{
    ui->setupUi(this);
    // The detail comes from the memory stick: markup in it is shown, never rendered.
    ui->savedatalabel->setTextFormat(Qt::PlainText);
    {
        // A change of index signalled while the selector is being filled could start a reload, and
        // applyGameFilter uses m_filterLabel and m_backupList without a check, though they are
        // created further down.
        const QSignalBlocker blocker(ui->sourceselectCombo);
        // Selector position i always means m_sources[i]; currentSource, selectSource and sources
        // all depend on the two staying in step.
        m_sources = BrowserTable::offeredSources();
        BrowserTable::fillSourceCombo(ui->sourceselectCombo, m_sources);
    }
    ui->savesTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->savesTable, &QWidget::customContextMenuRequested, this,
            &savesWidget::showCollectionContextMenu);

    // The copy destinations, as in the context menu.
    auto *copyMenu = new QMenu(ui->copyButton);
    ui->copyButton->setMenu(copyMenu);
    // Connected to the menu rather than to its actions, because showSource clears and refills the
    // menu for every source. The action's text is all that is passed on; runMenuChoice finds the
    // destination from it.
    connect(copyMenu, &QMenu::triggered, this, [this](QAction *action) { runMenuChoice(action->text()); });
    connect(ui->deleteButton, &QPushButton::clicked, this, &savesWidget::deleteSelected);
    auto *deleteKey = new QAction(tr("Delete"), ui->savesTable);
    deleteKey->setShortcut(QKeySequence::Delete);
    // The key works only while the table itself has the focus, so pressing Delete in the backup
    // list, for example, does not touch the saves.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    ui->savesTable->addAction(deleteKey);
    connect(deleteKey, &QAction::triggered, this, &savesWidget::deleteSelected);

    // "Saves of this game": what the table is narrowed to, and the way back to all.
    auto *filterRow = new QHBoxLayout;
    m_filterLabel = new QLabel(ui->groupBox);
    m_filterLabel->setObjectName(QStringLiteral("gameFilterLabel"));
    m_filterLabel->setTextFormat(Qt::PlainText);
    m_filterLabel->setWordWrap(true);
    m_showAll = new QPushButton(tr("Show all"), ui->groupBox);
    m_showAll->setObjectName(QStringLiteral("showAllButton"));
    filterRow->addWidget(m_filterLabel, 1);
    filterRow->addWidget(m_showAll);
    // Position 1 here and position 2 for the backup row below put the backups directly under the
    // filter line; the two inserts depend on this order.
    ui->sourceLayout->insertLayout(1, filterRow);
    m_filterLabel->hide();
    m_showAll->hide();
    // An empty id lifts the filter, and naming the source already shown makes showSavesOf refilter
    // the table without reading the folder again.
    connect(m_showAll, &QPushButton::clicked, this, [this] { showSavesOf(QString(), currentSource()); });

    // The game's backups (made before each launch), to be put back.
    auto *backupRow = new QHBoxLayout;
    auto *backupColumn = new QVBoxLayout;
    m_backupsLabel = new QLabel(ui->groupBox);
    m_backupsLabel->setObjectName(QStringLiteral("backupsLabel"));
    m_backupsLabel->setTextFormat(Qt::PlainText);
    m_backupList = new QListWidget(ui->groupBox);
    m_backupList->setObjectName(QStringLiteral("backupList"));
    // Room for five lines plus the frame at top and bottom: with a line spacing of 16 and a frame
    // of 1 that is 16 * 5 + 2 * 1 = 82 pixels.
    m_backupList->setMaximumHeight(m_backupList->fontMetrics().lineSpacing() * 5 + 2 * m_backupList->frameWidth());
    m_restoreButton = new QPushButton(tr("Restore\u2026"), ui->groupBox);
    m_restoreButton->setObjectName(QStringLiteral("restoreBackupButton"));
    backupColumn->addWidget(m_backupsLabel);
    backupColumn->addWidget(m_backupList);
    backupRow->addLayout(backupColumn, 1);
    backupRow->addWidget(m_restoreButton, 0, Qt::AlignBottom);
    ui->sourceLayout->insertLayout(2, backupRow);
    for (QWidget *widget : std::initializer_list<QWidget *>{m_backupsLabel, m_backupList, m_restoreButton})
        widget->hide();
    // The row is -1 when the list has no current item, so the button is enabled only while a
    // backup is chosen.
    connect(m_backupList, &QListWidget::currentRowChanged, this,
            [this](int row) { m_restoreButton->setEnabled(row >= 0); });
    connect(m_restoreButton, &QPushButton::clicked, this, &savesWidget::restoreChosenBackup);

    // Opening the tab creates no folder: the NORVIK memory stick in the home folder, for
    // one, is made by the first save copied there.

    // The source of the last run, without a box when it cannot be opened now (an unplugged device).
    const int remembered = BrowserTable::rememberedSource(kRememberedSource);
    // selectSource emits no signal, so the load has to be started by hand on the next line. That
    // line asks currentSource again because a remembered source that is no longer offered has
    // become None by then.
    selectSource(remembered);
    showSource(currentSource(), true);
}

savesWidget::~savesWidget() = default;

// Takes a selector position, not a source number; a position outside m_sources, such as -1, counts
// as None. Passing false for restoring means that a failure is reported and the outcome is
// remembered.
void savesWidget::RefreshSaveTable(int index)
{
    // The selector's entry: the six of old are their own source index.
    showSource(m_sources.value(index, MemoryStickSource::None), false);
}

int savesWidget::currentSource() const
{
    return m_sources.value(ui->sourceselectCombo->currentIndex(), MemoryStickSource::None);
}

// Moves the selector without loading anything, so the caller has to bring the table in line. With
// m_sources holding None, 1 and 3, source 3 selects position 2, while source 4 is not found, gives
// -1 and ends up on position 0.
void savesWidget::selectSource(int source)
{
    const QSignalBlocker blocker(ui->sourceselectCombo);
    ui->sourceselectCombo->setCurrentIndex(qMax(0, int(m_sources.indexOf(source))));
}

// Starts at position 1 to leave out None. Each pair holds the source number, as showSavesOf
// expects it, and the text shown for it in the selector.
QList<QPair<int, QString>> savesWidget::sources() const
{
    QList<QPair<int, QString>> sources;
    for (int position = 1; position < m_sources.size(); ++position)
        sources.append({m_sources.at(position), ui->sourceselectCombo->itemText(position)});
    return sources;
}

// Here index is a source number. With restoring set, a source that cannot be opened gives no
// message and the stored choice is left alone, so a device that is unplugged at this start can
// come back at the next. Otherwise a failure stores None.
void savesWidget::showSource(int index, bool restoring)
{
    if (index <= MemoryStickSource::None || !m_sources.contains(index)) {
        installEmptyModel();
        if (!restoring)
            BrowserTable::rememberSource(kRememberedSource, MemoryStickSource::None);
    } else if (loadSaveSource(index, restoring)) {
        BrowserTable::rememberSource(kRememberedSource, index);
    } else {
        // The selector must be back on None before currentSource is read below, or the copy menu
        // would be filled for a source whose saves are not on show.
        selectSource(MemoryStickSource::None);
        installEmptyModel();
        if (!restoring)
            BrowserTable::rememberSource(kRememberedSource, MemoryStickSource::None);
    }
    // The text described a row of the table that has just been replaced.
    ui->savedatalabel->setText(QString());
    QMenu *copyMenu = ui->copyButton->menu();
    copyMenu->clear();
    const Settings settings = AppSettings::instance()->values();
    for (int destination : copyDestinationsFor(currentSource(), settings))
        copyMenu->addAction(copyDestinationText(destination, settings));
}

// On false the table still shows what it did before; showSource answers that by installing the
// empty model.
bool savesWidget::loadSaveSource(int index, bool quiet)
{
    // Emptied before the check, so a source that cannot be opened does not keep entries from an
    // earlier load.
    QList<saveEntry> &entries = m_entries[index];
    entries.clear();
    const BrowserTable::SourceCheck check = BrowserTable::checkSource(
        "savesWidget", index, MemoryStickSource::saveFolder(index, AppSettings::instance()->values()),
        index < MemoryStickSource::kCount ? kSourceTexts[index] : BrowserTable::SourceTexts{});
    if (!check.isOpenable()) {
        if (!quiet)
            BrowserTable::showSourceProblem(this, check);
        return false;
    }
    // The background lambda gets its own copy of the path and touches no member or widget, which
    // belong to the GUI thread.
    const QString folder = check.folder;
    entries = inBackground<QList<saveEntry>>([folder] { return scanSaveFolder(folder); });
    buildTable(entries);
    return true;
}

void savesWidget::installEmptyModel()
{
    auto *model = new QStandardItemModel(0, 4);
    model->setHeaderData(IconColumn, Qt::Horizontal, tr("Icon"));
    model->setHeaderData(DirectoryColumn, Qt::Horizontal, tr("Directory"));
    model->setHeaderData(GameTitleColumn, Qt::Horizontal, tr("Game Title"));
    model->setHeaderData(SaveTitleColumn, Qt::Horizontal, tr("SaveData Title"));
    BrowserTable::install(ui->savesTable, model);
    applyGameFilter();
    updateButtons();
}

// The steps depend on their order: the view has columns to hide and a selection model to connect
// only once the model is installed, and the filter can judge the rows only once their directory
// names are filled in.
void savesWidget::buildTable(const QList<saveEntry> &entries)
{
    auto *model = new QStandardItemModel(int(entries.size()), 6);
    model->setHeaderData(IconColumn, Qt::Horizontal, tr("Icon"));
    model->setHeaderData(DirectoryColumn, Qt::Horizontal, tr("Directory"));
    model->setHeaderData(GameTitleColumn, Qt::Horizontal, tr("Game Title"));
    model->setHeaderData(SaveTitleColumn, Qt::Horizontal, tr("SaveData Title"));
    model->setHeaderData(DetailColumn, Qt::Horizontal, tr("SaveData Detail"));
    BrowserTable::install(ui->savesTable, model);

    QTableView *table = ui->savesTable;
    table->setColumnHidden(DetailColumn, true);
    table->setColumnHidden(PathColumn, true);

    for (int row = 0; row < entries.size(); ++row) {
        const saveEntry &entry = entries.at(row);
        model->setData(model->index(row, IconColumn), BrowserTable::halfSize(entry.icon), Qt::DecorationRole);
        for (const auto &[column, text] :
             {std::pair{DirectoryColumn, entry.directory}, std::pair{GameTitleColumn, entry.gameTitle},
              std::pair{SaveTitleColumn, entry.saveTitle}})
            BrowserTable::setCellText(model, row, column, text);
        model->setData(model->index(row, DetailColumn), entry.saveDetail);
        model->setData(model->index(row, PathColumn), entry.path);
    }
    // One width for each visible column in the order of Column; the two hidden ones need none.
    BrowserTable::fitColumns(table, {BrowserTable::kIconColumnWidth, 120, 180, 180});
    // Made anew for every table, since the view gets a fresh selection model along with each
    // model.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &savesWidget::onSelectionChanged);
    applyGameFilter();
    updateButtons();
}

// The filter is set first because changing the selector reloads the table, and that load ends in
// applyGameFilter. A source that is not offered has position -1: the current table stays and is
// merely filtered.
void savesWidget::showSavesOf(const QString &discId, int source)
{
    m_gameFilter = saveDiscId(discId);
    const int position = int(m_sources.indexOf(source));
    if (source != currentSource() && position >= 0)
        ui->sourceselectCombo->setCurrentIndex(position); // reloads, filtered
    else
        applyGameFilter();
}

// Runs after every model install and every change of m_gameFilter, because a new model starts with
// all its rows visible. The backups follow the same filter and are refreshed even when the table
// has no model yet.
void savesWidget::applyGameFilter()
{
    const bool filtered = !m_gameFilter.isEmpty();
    m_filterLabel->setVisible(filtered);
    m_showAll->setVisible(filtered);
    m_filterLabel->setText(tr("Only the saves of %1").arg(m_gameFilter));
    refreshBackups();
    QTableView *table = ui->savesTable;
    const QAbstractItemModel *model = table->model();
    if (!model)
        return;
    // Rows are set visible as well as hidden, so an empty filter undoes the previous one.
    // Deselecting a hidden row triggers onSelectionChanged, which brings the buttons and the
    // detail label up to date.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString directory = model->index(row, DirectoryColumn).data().toString();
        const bool hidden = filtered && !isSaveOf(directory, m_gameFilter);
        table->setRowHidden(row, hidden);
        // What is not shown is not acted on either.
        if (hidden && table->selectionModel())
            table->selectionModel()->select(model->index(row, 0),
                                            QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
}

// Reads the backups from disk on each call, so a backup made since the last one shows up. Without
// a game filter the list stays hidden and empty.
void savesWidget::refreshBackups()
{
    const bool filtered = !m_gameFilter.isEmpty();
    for (QWidget *widget : std::initializer_list<QWidget *>{m_backupsLabel, m_backupList, m_restoreButton})
        widget->setVisible(filtered);
    m_backupList->clear();
    m_restoreButton->setEnabled(false);
    if (!filtered)
        return;
    const QStringList backups = saveBackups(GameLauncher::backupRoot(), m_gameFilter);
    m_backupsLabel->setText(backups.isEmpty() ? tr("No backups of %1 yet: they are made before each launch "
                                                   "by an emulator that backs up saves")
                                                    .arg(m_gameFilter)
                                              : tr("Backups of %1, newest first").arg(m_gameFilter));
    for (const QString &backup : backups) {
        QStringList names;
        // Names just the saves of the filtered game, which are the ones a restore is asked to put
        // back.
        for (const QString &save : savesOf(backup, m_gameFilter))
            names << QDir(save).dirName();
        const QString stamp = QDir(backup).dirName();
        // The first 15 characters hold the time: "20240131-184502-x" is cut to "20240131-184502"
        // and read as 31 January 2024, 18:45:02. A folder whose name does not start this way is
        // listed under its plain name.
        const QDateTime taken = QDateTime::fromString(stamp.left(15), QStringLiteral("yyyyMMdd-HHmmss"));
        const QString when = taken.isValid() ? QLocale().toString(taken, QLocale::ShortFormat) : stamp;
        auto *item = new QListWidgetItem(tr("%1 \u2014 %2").arg(when, names.join(QStringLiteral(", "))),
                                         m_backupList);
        // restoreChosenBackup takes the folder from here; the item's text is for display and could
        // not be turned back into a path.
        item->setData(Qt::UserRole, backup);
        item->setToolTip(QDir::toNativeSeparators(backup));
    }
    // No backup is preselected, so the restore button stays off until the user picks one.
    m_backupList->setCurrentRow(-1);
}

// Puts the chosen backup's saves of the filtered game into the source on show. Without a chosen
// backup, a filter or a source it does nothing.
void savesWidget::restoreChosenBackup()
{
    const QListWidgetItem *item = m_backupList->currentItem();
    const int source = currentSource();
    if (!item || m_gameFilter.isEmpty() || source <= MemoryStickSource::None)
        return;
    // The backup and the target folder are settled before the question, so what is restored is
    // what the question named.
    const QString backup = item->data(Qt::UserRole).toString();
    const QString saveData = MemoryStickSource::saveFolder(source, AppSettings::instance()->values());
    QStringList names;
    for (const QString &save : savesOf(backup, m_gameFilter))
        names << QDir(save).dirName();
    QMessageBox ask(QMessageBox::Question, tr("Restore saves"),
                    tr("Put back the saves of this backup?\n\n%1\n\nThey replace the saves of the same "
                       "name in %2. The saves there now are kept as a backup first.")
                        .arg(item->text(), QDir::toNativeSeparators(saveData)),
                    QMessageBox::Yes | QMessageBox::No, this);
    // The box is built by hand to set this: folder names go into the text, and by default Qt would
    // render anything in them that looks like markup.
    ask.setTextFormat(Qt::PlainText);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return;
    const SaveRestore restore = restoreSaveBackup(backup, saveData, m_gameFilter, GameLauncher::backupRoot());
    // Reloaded even after a problem, since some of the saves may have been put back by then. The
    // backup list is refreshed as well because the saves that were replaced are kept as a new
    // backup.
    loadSaveSource(source);
    refreshBackups();
    if (!restore.problem.isEmpty()) {
        // Counts against this game's saves in the backup, for example 1 of 3 when the restore
        // stopped after the first.
        QMessageBox failed(QMessageBox::Warning, tr("Restore saves"),
                           tr("%1 of %2 saves were put back: %3").arg(restore.restored).arg(names.size()).arg(restore.problem),
                           QMessageBox::Ok, this);
        failed.setTextFormat(Qt::PlainText);
        failed.exec();
    }
}

void savesWidget::updateButtons()
{
    const bool any = !selectedRows().isEmpty();
    ui->copyButton->setEnabled(any);
    ui->deleteButton->setEnabled(any);
}

// The single source of truth for what is acted on: buttons, detail label, context menu, copy and
// delete all go through it. It gives one index per selected row, in column 0, and nothing while
// the view has no selection model.
QModelIndexList savesWidget::selectedRows() const
{
    QModelIndexList rows;
    const QItemSelectionModel *selection = ui->savesTable->selectionModel();
    if (!selection)
        return rows;
    // A save hidden by the game filter is never acted on, even when a select-all took it.
    for (const QModelIndex &row : selection->selectedRows(0)) {
        if (!ui->savesTable->isRowHidden(row.row()))
            rows << row;
    }
    return rows;
}

QStringList savesWidget::selectedPaths() const
{
    QStringList paths;
    for (const QModelIndex &row : selectedRows())
        paths.append(row.siblingAtColumn(PathColumn).data().toString());
    return paths;
}

// Sorted by row, so the question lists the saves as the table does and not in the order they were
// clicked. selectedPaths is not sorted, so the two lists must not be matched up by position. A
// save without a game title goes by its directory alone.
QStringList savesWidget::selectedNames() const
{
    QStringList names;
    QModelIndexList rows = selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex &row : std::as_const(rows)) {
        const QString directory = row.siblingAtColumn(DirectoryColumn).data().toString();
        const QString game = row.siblingAtColumn(GameTitleColumn).data().toString();
        names << (game.isEmpty() ? directory : QStringLiteral("%1 (%2)").arg(game, directory));
    }
    return names;
}

// Asks selectedRows instead of using the argument, which holds only what was newly selected and
// not the whole selection.
void savesWidget::onSelectionChanged(const QItemSelection &)
{
    updateButtons();
    const QModelIndexList rows = selectedRows();
    if (rows.size() == 1)
        ui->savedatalabel->setText(rows.first().siblingAtColumn(DetailColumn).data().toString());
    else
        ui->savedatalabel->setText(QString());
}

// Returns false and leaves the menu untouched when nothing is selected. The delete texts must stay
// the same as those runMenuChoice compares with, since the choice is recognised by its text.
bool savesWidget::populateContextMenu(QMenu *menu) const
{
    const qsizetype count = selectedRows().size();
    if (count == 0)
        return false;
    QMenu *copyMenu = menu->addMenu(count == 1 ? tr("Copy File to") : tr("Copy Files to"));
    const Settings settings = AppSettings::instance()->values();
    for (int destination : copyDestinationsFor(currentSource(), settings))
        copyMenu->addAction(copyDestinationText(destination, settings));
    menu->addAction(count == 1 ? tr("Delete File") : tr("Delete Files"));
    return true;
}

void savesWidget::showCollectionContextMenu(const QPoint &pos)
{
    QMenu menu;
    if (!populateContextMenu(&menu))
        return;
    // The position is relative to the viewport, not to the table with its headers. exec returns
    // the chosen action, also one from the copy submenu, or null when the menu is dismissed.
    const QAction *chosen = menu.exec(ui->savesTable->viewport()->mapToGlobal(pos));
    if (chosen)
        runMenuChoice(chosen->text());
}

// Serves both the copy button's menu and the context menu. Any text that is not a delete entry is
// looked up as a copy destination, and an index of 0 or less means there is nothing to copy to.
void savesWidget::runMenuChoice(const QString &text)
{
    if (text == tr("Delete File") || text == tr("Delete Files")) {
        deleteSelected();
        return;
    }
    const QStringList paths = selectedPaths();
    if (!paths.isEmpty() && copyDestinationIndex(text, AppSettings::instance()->values()) > 0)
        copySaves(paths, text);
}

// The paths are collected before the question, so a later change of selection does not alter what
// is deleted. The first path decides the wording for all of them, as the table shows the saves of
// a single source folder.
void savesWidget::deleteSelected()
{
    const QStringList paths = selectedPaths();
    if (!paths.isEmpty() && confirmDelete(selectedNames(), copiedToTheTrash(paths.first())))
        deleteSaves(paths);
}

// Lists up to kNamedSaves names: 13 saves give ten names and "and 3 more", while exactly ten give
// no extra line. No is the default button, and any answer but Yes counts as No.
bool savesWidget::confirmDelete(const QStringList &names, bool copied)
{
    const bool one = names.size() == 1;
    QString text = one ? tr("Move this save to the trash?") : tr("Move the selected saves to the trash?");
    text += QStringLiteral("\n");
    for (const QString &name : names.mid(0, kNamedSaves))
        text += QLatin1Char('\n') + name;
    if (names.size() > kNamedSaves)
        text += QLatin1Char('\n') + tr("and %n more", nullptr, int(names.size() - kNamedSaves));
    const QString trash = QDir::toNativeSeparators(trashFolderForSaves());
    text += QStringLiteral("\n\n");
    if (copied)
        text +=
            one ? tr("It is copied to the trash in %1, then removed from here to free its space.").arg(trash)
                : tr("They are copied to the trash in %1, then removed from here to free their space.")
                      .arg(trash);
    else
        text +=
            one ? tr("It goes to the trash in %1.").arg(trash) : tr("They go to the trash in %1.").arg(trash);
    return BrowserTable::showMessage(this, QMessageBox::Question, tr("Delete"), text,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void savesWidget::copySaves(const QStringList &paths, const QString &destination)
{
    const Settings settings = AppSettings::instance()->values();
    // The destination is worked out again from the menu text, with the same settings for both
    // steps, and a refused one ends the copy before any file is touched.
    const CopyDestination target =
        resolveCopyDestination(copyDestinationIndex(destination, settings), settings);
    if (target.isRefused()) {
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("quindle"), target.refusal);
        return;
    }
    SaveCopier copier(m_fileOperations);
    // The copier asks through this function about a save that already exists at the destination;
    // only Yes allows it to be replaced.
    const QList<SaveProblem> problems =
        copier.copy(paths, target, [this](const QString &name, const QString &root) {
            return BrowserTable::showMessage(
                       this, QMessageBox::Question, tr("Copy"),
                       tr("The save %1 already exists in %2. Replace it?").arg(name, root),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
        });
    // Where the saves went: a destination such as NORVIK's memory stick may have just been made.
    QString copied;
    // Successes and failures of one run share a single box, so a partly finished copy shows both.
    // With nothing copied and no problem reported, no box appears.
    if (copier.copied() > 0)
        copied = tr("%n save(s) copied to %1.", nullptr, copier.copied())
                     .arg(QDir::toNativeSeparators(target.root));
    if (!problems.isEmpty())
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("quindle"),
                                  (copied.isEmpty() ? QString() : copied + QLatin1Char('\n')) +
                                      tr("These saves could not be copied:") + QLatin1Char('\n') +
                                      describeProblems(problems));
    else if (!copied.isEmpty())
        BrowserTable::showMessage(this, QMessageBox::Information, tr("Copy"), copied);
}

// Works in two stages: everything is offered to the trash first, and only the saves that could not
// go there, keptPaths, are put up for permanent deletion after a second question. Answering No
// leaves those where they are.
void savesWidget::deleteSaves(const QStringList &paths)
{
    // A copy from a PSP into the home trash takes a while: the window goes on meanwhile.
    const SaveTrashResult trashed =
        inBackground<SaveTrashResult>([paths] { return moveSavesToTrash(paths); });
    if (!trashed.problems.isEmpty())
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("quindle"),
                                  tr("These saves could not be deleted:") + QLatin1Char('\n') +
                                      describeProblems(trashed.problems));
    // Nothing goes for good without a question that says so.
    if (!trashed.keptPaths.isEmpty() &&
        BrowserTable::showMessage(this, QMessageBox::Warning, tr("Delete"),
                                  tr("These saves could not be moved to the trash:") + QLatin1Char('\n') +
                                      describeProblems(trashed.kept) + QStringLiteral("\n\n") +
                                      tr("Delete them permanently? They cannot be brought back."),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        // Given keptPaths and not paths, so the permanent deletion is limited to the saves the
        // second question listed.
        const QList<SaveProblem> problems = deleteSaveFolders(trashed.keptPaths);
        if (!problems.isEmpty())
            BrowserTable::showMessage(this, QMessageBox::Critical, tr("quindle"),
                                      tr("These saves could not be deleted:") + QLatin1Char('\n') +
                                          describeProblems(problems));
    }
    // Reloaded whatever the outcome, since part of the saves may be gone. Should the source itself
    // have become unreadable meanwhile, this reports it and returns the selector to None.
    showSource(currentSource(), false);
}
