#include "gui/memstick/applicationwidget.h"
#include "ui_applicationwidget.h"

#include "gui/memstick/browsertable.h"
#include "core/memstick/memsticksource.h"

#include "core/settings/appsettings.h"
#include "gui/launcher/launch.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardItemModel>

namespace
{

enum Column {
    IconColumn,
    GameDirColumn,
    ApplicationDirColumn,
    TitleColumn,
    DiscIdColumn,
    FwColumn,
    PathColumn
};

const BrowserTable::SourceTexts kSourceTexts[] = {
    {},
    {"PSP device path not found", "PSP device not found. Set the path of PSP device in configuration menu",
     "GAME Folder not found", "PSP's GAME folder not found.Are you sure that "},
    {"Local path setting not found", "Local path not found. Set the local path in configuration menu",
     "ms0 Folder not found", "Local GAME folder not found.Are you sure that "},
    {"VOSKA emulator path not found",
     "VOSKA emulator not found. Set the path of voska emulator in configuration menu", "ms0 Folder not found",
     "VOSKA GAME folder not found.Are you sure that "},
    {"BRANTO emulator path not found",
     "BRANTO emulator not found. Set the path of branto emulator in configuration menu",
     "ms0 Folder not found", "BRANTO GAME folder not found.Are you sure that "},
    {"NORVIK emulator path not found",
     "NORVIK emulator not found. Set the path of norvik emulator in configuration menu",
     "ms0 Folder not found", "NORVIK GAME folder not found.Are you sure that "},
};

void setHeaders(QStandardItemModel *model)
{
    const char *headers[] = {"Icon", "Game Dir", "Application Dir", "Title", "Disc ID", "FW"};
    for (int column = 0; column < 6; ++column)
        model->setHeaderData(column, Qt::Horizontal, applicationWidget::tr(headers[column]));
}

} // namespace

applicationWidget::applicationWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::applicationWidget>())
{
    ui->setupUi(this);
    {
        const QSignalBlocker blocker(ui->sourceselectCombo);
        BrowserTable::fillSourceCombo(ui->sourceselectCombo);
    }
    const QString localdir = AppSettings::instance()->localdir;
    // Only below a folder that exists: a missing setting folder is not created on the local disk.
    if (!localdir.isEmpty() && QFileInfo(localdir).isDir())
        QDir().mkpath(localdir + QStringLiteral("/Applications/GAME"));
    RefreshApplicationTable(ui->sourceselectCombo->currentIndex());
}

applicationWidget::~applicationWidget() = default;

void applicationWidget::RefreshApplicationTable(int index)
{
    // The old row is gone with the old table: Run must not start what is no longer shown.
    m_selectedPath.clear();
    ui->VOSKAbutton->setEnabled(true);
    ui->FENWbutton->setEnabled(true);
    ui->NORVbutton->setEnabled(true);
    if (index <= MemoryStickSource::None || index >= MemoryStickSource::kCount)
        installEmptyModel();
    else if (!loadApplicationSource(index))
        ui->sourceselectCombo->setCurrentIndex(MemoryStickSource::None);
}

bool applicationWidget::loadApplicationSource(int index)
{
    QList<applicationEntry> &entries = m_entries[size_t(index)];
    entries.clear();
    const QString folder = MemoryStickSource::gameFolder(index);
    if (!BrowserTable::sourceIsOpenable(this, "applicationWidget", index, folder, kSourceTexts[index]))
        return false;
    {
        const BrowserTable::WaitCursor wait;
        scanGameFolder(folder, entries);
    }
    buildTable(entries);
    return true;
}

void applicationWidget::installEmptyModel()
{
    auto *model = new QStandardItemModel(0, 6);
    setHeaders(model);
    BrowserTable::install(ui->applicationTable, model);
}

void applicationWidget::buildTable(const QList<applicationEntry> &entries)
{
    auto *model = new QStandardItemModel(int(entries.size()), 7);
    setHeaders(model);
    BrowserTable::install(ui->applicationTable, model);

    QTableView *table = ui->applicationTable;
    table->setColumnWidth(IconColumn, BrowserTable::kIconColumnWidth);
    table->setColumnWidth(GameDirColumn, 80);
    table->setColumnWidth(ApplicationDirColumn, 120);
    table->setColumnWidth(TitleColumn, 180);
    table->setColumnWidth(DiscIdColumn, 100);
    table->setColumnWidth(FwColumn, 50);
    table->setColumnHidden(PathColumn, true);

    for (int row = 0; row < entries.size(); ++row) {
        const applicationEntry &entry = entries.at(row);
        model->setData(model->index(row, IconColumn), BrowserTable::halfSize(entry.icon), Qt::DecorationRole);
        model->setData(model->index(row, GameDirColumn), entry.gameDir);
        model->setData(model->index(row, ApplicationDirColumn), entry.applicationDir);
        model->setData(model->index(row, TitleColumn), entry.title);
        model->setData(model->index(row, DiscIdColumn), entry.discId);
        model->setData(model->index(row, FwColumn), entry.systemVersion);
        model->setData(model->index(row, PathColumn), entry.launchPath);
    }
    connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &applicationWidget::onCurrentChanged);
}

void applicationWidget::onCurrentChanged(const QModelIndex &current)
{
    m_selectedPath = current.siblingAtColumn(PathColumn).data().toString();
}

// With no row selected the launcher does nothing, not even complain about a missing emulator.
void applicationWidget::RunVOSKA()
{
    Launcher::launch(Launcher::Emulator::Voska, Launcher::Browser::Applications, m_selectedPath, this);
}

void applicationWidget::RunFENWIX()
{
    Launcher::launch(Launcher::Emulator::Fenwix, Launcher::Browser::Applications, m_selectedPath, this);
}

void applicationWidget::RunBRANTO()
{
    Launcher::launch(Launcher::Emulator::Branto, Launcher::Browser::Applications, m_selectedPath, this);
}

void applicationWidget::RunNORV()
{
    Launcher::launch(Launcher::Emulator::Norvik, Launcher::Browser::Applications, m_selectedPath, this);
}
