#include "gui/memstick/saveswidget.h"
#include "ui_saveswidget.h"

#include "core/memstick/memsticksource.h"
#include "core/memstick/pspmetadata.h"
#include "gui/memstick/browsertable.h"

#include "gui/common/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>

namespace
{

enum Column { IconColumn, DirectoryColumn, GameTitleColumn, SaveTitleColumn, DetailColumn, PathColumn };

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
        const QSignalBlocker blocker(ui->sourceselectCombo);
        BrowserTable::fillSourceCombo(ui->sourceselectCombo);
    }
    ui->savesTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->savesTable, &QWidget::customContextMenuRequested, this,
            &savesWidget::showCollectionContextMenu);

    RefreshSaveTable(ui->sourceselectCombo->currentIndex());

    const AppSettings *settings = AppSettings::instance();
    // Only below a folder that exists: a missing setting folder is not created on the local disk.
    if (!settings->localdir.isEmpty() && QFileInfo(settings->localdir).isDir())
        QDir().mkpath(settings->localdir + QStringLiteral("/Saves"));
    if (!settings->norvpath.isEmpty())
        QDir().mkpath(
            MemoryStickSource::saveFolder(MemoryStickSource::Norvik, AppSettings::instance()->values()));
}

savesWidget::~savesWidget() = default;

void savesWidget::RefreshSaveTable(int index)
{
    if (index <= MemoryStickSource::None || index >= MemoryStickSource::kCount)
        installEmptyModel();
    else if (!loadSaveSource(index))
        ui->sourceselectCombo->setCurrentIndex(MemoryStickSource::None);
    ui->savedatalabel->setText(QString());
}

bool savesWidget::loadSaveSource(int index)
{
    QList<saveEntry> &entries = m_entries[size_t(index)];
    entries.clear();
    const QString folder = MemoryStickSource::saveFolder(index, AppSettings::instance()->values());
    if (!BrowserTable::sourceIsOpenable(this, "savesWidget", index, folder, kSourceTexts[index]))
        return false;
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
}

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
    table->setColumnWidth(IconColumn, BrowserTable::kIconColumnWidth);
    table->setColumnWidth(DirectoryColumn, 120);
    table->setColumnWidth(GameTitleColumn, 180);
    table->setColumnWidth(SaveTitleColumn, 180);
    table->setColumnHidden(DetailColumn, true);
    table->setColumnHidden(PathColumn, true);

    for (int row = 0; row < entries.size(); ++row) {
        const saveEntry &entry = entries.at(row);
        model->setData(model->index(row, IconColumn), BrowserTable::halfSize(entry.icon), Qt::DecorationRole);
        model->setData(model->index(row, DirectoryColumn), entry.directory);
        model->setData(model->index(row, GameTitleColumn), entry.gameTitle);
        model->setData(model->index(row, SaveTitleColumn), entry.saveTitle);
        model->setData(model->index(row, DetailColumn), entry.saveDetail);
        model->setData(model->index(row, PathColumn), entry.path);
    }
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &savesWidget::onSelectionChanged);
}

QStringList savesWidget::selectedPaths() const
{
    QStringList paths;
    const QItemSelectionModel *selection = ui->savesTable->selectionModel();
    if (!selection)
        return paths;
    for (const QModelIndex &row : selection->selectedRows(0))
        paths.append(row.siblingAtColumn(PathColumn).data().toString());
    return paths;
}

void savesWidget::onSelectionChanged(const QItemSelection &)
{
    const QModelIndexList rows = ui->savesTable->selectionModel()->selectedRows(0);
    if (rows.size() == 1)
        ui->savedatalabel->setText(rows.first().siblingAtColumn(DetailColumn).data().toString());
    else
        ui->savedatalabel->setText(QString());
}

bool savesWidget::populateContextMenu(QMenu *menu) const
{
    const QItemSelectionModel *selection = ui->savesTable->selectionModel();
    const qsizetype count = selection ? selection->selectedRows(0).size() : 0;
    if (count == 0)
        return false;
    QMenu *copyMenu = menu->addMenu(count == 1 ? tr("Copy File to") : tr("Copy Files to"));
    for (int destination : copyDestinationsFor(ui->sourceselectCombo->currentIndex()))
        copyMenu->addAction(copyDestinationText(destination));
    menu->addAction(count == 1 ? tr("Delete File") : tr("Delete Files"));
    return true;
}

void savesWidget::showCollectionContextMenu(const QPoint &pos)
{
    QMenu menu;
    if (!populateContextMenu(&menu))
        return;
    const QAction *chosen = menu.exec(ui->savesTable->viewport()->mapToGlobal(pos));
    if (chosen)
        runMenuChoice(chosen->text());
}

void savesWidget::runMenuChoice(const QString &text)
{
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return;
    if (text == tr("Delete File")) {
        if (confirmDelete(1))
            deleteSaves(paths.mid(0, 1));
    } else if (text == tr("Delete Files")) {
        if (confirmDelete(2))
            deleteSaves(paths);
    } else if (copyDestinationIndex(text) > 0) {
        copySaves(paths, text);
    }
}

bool savesWidget::confirmDelete(int count)
{
    const QString text = count == 1 ? tr("Are you sure you want to delete the select item?")
                                    : tr("Are you sure you want to delete the selected items?");
    return BrowserTable::showMessage(this, QMessageBox::Question, tr("Delete"), text,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void savesWidget::copySaves(const QStringList &paths, const QString &destination)
{
    const CopyDestination target =
        resolveCopyDestination(copyDestinationIndex(destination), AppSettings::instance()->values());
    if (target.isRefused()) {
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("quindle"), target.refusal);
        return;
    }
    SaveCopier copier(m_fileOperations);
    const QList<SaveProblem> problems =
        copier.copy(paths, target, [this](const QString &name, const QString &root) {
            return BrowserTable::showMessage(
                       this, QMessageBox::Question, tr("Copy"),
                       tr("The save %1 already exists in %2. Replace it?").arg(name, root),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
        });
    if (!problems.isEmpty())
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("quindle"),
                                  tr("These saves could not be copied:") + QLatin1Char('\n') +
                                      describeProblems(problems));
}

void savesWidget::deleteSaves(const QStringList &paths)
{
    const QList<SaveProblem> problems = deleteSaveFolders(paths);
    if (!problems.isEmpty())
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("quindle"),
                                  tr("These saves could not be deleted:") + QLatin1Char('\n') +
                                      describeProblems(problems));
    const int index = ui->sourceselectCombo->currentIndex();
    if (index > MemoryStickSource::None && !loadSaveSource(index))
        ui->sourceselectCombo->setCurrentIndex(MemoryStickSource::None);
    ui->savedatalabel->setText(QString());
}
