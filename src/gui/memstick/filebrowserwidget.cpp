#include "gui/memstick/filebrowserwidget.h"
#include "ui_filebrowserwidget.h"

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

enum Column { IconColumn, NameColumn, TitleColumn, DiscIdColumn, FwColumn, PathColumn };

QString demosFolder()
{
    const QString localdir = AppSettings::instance()->localdir;
    return localdir.isEmpty() ? QString() : cleanAbsolutePath(localdir + QStringLiteral("/Demos"));
}

void setHeaders(QStandardItemModel *model)
{
    const char *headers[] = {"Icon", "Demo Name", "Title", "Disc ID", "FW"};
    for (int column = 0; column < 5; ++column)
        model->setHeaderData(column, Qt::Horizontal, fileBrowserWidget::tr(headers[column]));
}

} // namespace

fileBrowserWidget::fileBrowserWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::fileBrowserWidget>())
{
    ui->setupUi(this);
    {
        const QSignalBlocker blocker(ui->sourceselectCombo);
        // Demos live only in the local folder.
        BrowserTable::fillSourceCombo(ui->sourceselectCombo,
                                     {MemoryStickSource::None, MemoryStickSource::LocalFolder});
    }
    const QString localdir = AppSettings::instance()->localdir;
    // Only below a folder that exists: a missing setting folder is not created on the local disk.
    if (!localdir.isEmpty() && QFileInfo(localdir).isDir())
        QDir().mkpath(demosFolder());
    RefreshFilesTable(ui->sourceselectCombo->currentIndex());
}

fileBrowserWidget::~fileBrowserWidget() = default;

void fileBrowserWidget::RefreshFilesTable(int index)
{
    // The old row is gone with the old table: Run must not start what is no longer shown.
    m_selectedPath.clear();
    ui->VOSKAbutton->setEnabled(true);
    ui->FENWbutton->setEnabled(true);
    ui->NORVbutton->setEnabled(true);
    if (index != 1)
        installEmptyModel();
    else if (!loadDemoSource())
        ui->sourceselectCombo->setCurrentIndex(0);
}

bool fileBrowserWidget::loadDemoSource()
{
    m_entries.clear();
    if (AppSettings::instance()->localdir.isEmpty()) {
        BrowserTable::showMessage(
            this, QMessageBox::Critical, tr("Local path setting not found"),
            QStringLiteral("Local path not found. Set the local path in configuration menu"));
        return false;
    }
    const QString folder = demosFolder();
    if (!QDir(folder).exists()) {
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("Demo Folder not found"),
                                  QStringLiteral("Local Demos folder not found.Are you sure that ") + folder +
                                      QStringLiteral(" exists?"));
        return false;
    }
    {
        const BrowserTable::WaitCursor wait;
        scanDemoFolder(folder, m_entries);
    }
    buildTable();
    return true;
}

void fileBrowserWidget::installEmptyModel()
{
    auto *model = new QStandardItemModel(0, 5);
    setHeaders(model);
    BrowserTable::install(ui->fileTable, model);
}

void fileBrowserWidget::buildTable()
{
    auto *model = new QStandardItemModel(int(m_entries.size()), 6);
    setHeaders(model);
    BrowserTable::install(ui->fileTable, model);

    QTableView *table = ui->fileTable;
    table->setColumnWidth(IconColumn, BrowserTable::kIconColumnWidth);
    table->setColumnWidth(NameColumn, 150);
    table->setColumnWidth(TitleColumn, 180);
    table->setColumnWidth(DiscIdColumn, 100);
    table->setColumnWidth(FwColumn, 50);
    table->setColumnHidden(PathColumn, true);

    for (int row = 0; row < m_entries.size(); ++row) {
        const demoEntry &entry = m_entries.at(row);
        model->setData(model->index(row, IconColumn), BrowserTable::halfSize(entry.icon), Qt::DecorationRole);
        model->setData(model->index(row, NameColumn), entry.name);
        model->setData(model->index(row, TitleColumn), entry.title);
        model->setData(model->index(row, DiscIdColumn), entry.discId);
        model->setData(model->index(row, FwColumn), entry.systemVersion);
        model->setData(model->index(row, PathColumn), entry.path);
    }
    connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &fileBrowserWidget::onCurrentChanged);
}

void fileBrowserWidget::onCurrentChanged(const QModelIndex &current)
{
    m_selectedPath = current.siblingAtColumn(PathColumn).data().toString();
}

// With no row selected the launcher does nothing, not even complain about a missing emulator.
void fileBrowserWidget::RunVOSKA()
{
    launchVOSKA(File, m_selectedPath, this);
}

void fileBrowserWidget::RunFENWIX()
{
    Launcher::launch(Launcher::Emulator::Fenwix, Launcher::Browser::Demos, m_selectedPath, this);
}

void fileBrowserWidget::RunBRANTO()
{
    Launcher::launch(Launcher::Emulator::Branto, Launcher::Browser::Demos, m_selectedPath, this);
}

void fileBrowserWidget::RunNORV()
{
    Launcher::launch(Launcher::Emulator::Norvik, Launcher::Browser::Demos, m_selectedPath, this);
}
