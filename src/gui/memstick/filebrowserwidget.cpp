#include "gui/memstick/filebrowserwidget.h"
#include "ui_filebrowserwidget.h"

#include "core/memstick/demoscan.h"
#include "core/memstick/memsticksource.h"
#include "gui/common/appsettings.h"
#include "gui/memstick/browsertable.h"

#include <QDir>
#include <QFileInfo>

namespace
{

QString demosFolder()
{
    const QString localdir = AppSettings::instance()->localdir;
    return localdir.isEmpty() ? QString() : cleanAbsolutePath(localdir + QStringLiteral("/Demos"));
}

} // namespace

fileBrowserWidget::fileBrowserWidget(QWidget *parent)
    : LaunchBrowserWidget(Launcher::Browser::Demos, parent)
    , ui(std::make_unique<Ui::fileBrowserWidget>())
{
    ui->setupUi(this);
    bindForm({ui->fileTable,
              ui->sourceselectCombo,
              {ui->VOSKAbutton, ui->FENWbutton, ui->NORVbutton},
              {"Icon", "Demo Name", "Title", "Disc ID", "FW"},
              {BrowserTable::kIconColumnWidth, 150, 180, 100, 50},
              "fileBrowserWidget"});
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
    reload(
        index == 1, [this](QString *folder) { return openDemoSource(folder); },
        [](const QString &folder) {
            QList<demoEntry> entries;
            scanDemoFolder(folder, entries);
            QList<Row> rows;
            for (const demoEntry &entry : std::as_const(entries))
                rows << Row{
                    entry.icon, {entry.name, entry.title, entry.discId, entry.systemVersion}, entry.path};
            return rows;
        });
}

bool fileBrowserWidget::openDemoSource(QString *folder)
{
    if (AppSettings::instance()->localdir.isEmpty()) {
        BrowserTable::showMessage(
            this, QMessageBox::Critical, tr("Local path setting not found"),
            QStringLiteral("Local path not found. Set the local path in configuration menu"));
        return false;
    }
    *folder = demosFolder();
    if (!QDir(*folder).exists()) {
        BrowserTable::showMessage(this, QMessageBox::Critical, tr("Demo Folder not found"),
                                  QStringLiteral("Local Demos folder not found.Are you sure that ") +
                                      *folder + QStringLiteral(" exists?"));
        return false;
    }
    return true;
}
