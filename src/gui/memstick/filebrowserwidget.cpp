/*
 * Lists the demo files of the local Demos folder or of an emulator stick's GAME folder. The
 * constructor binds the form with the shorter source list of demoSources(), makes the Demos folder
 * if it can, and lets restoreSource() run the first refresh. A refresh hands reload() a check and
 * a scan; the local folder has a check of its own, while the sticks share checkSource() with the
 * other browsers.
 */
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
    // Without the test for an empty setting, the path would become "/Demos" at the root of the
    // disk.
    return localdir.isEmpty() ? QString() : cleanAbsolutePath(localdir + QStringLiteral("/Demos"));
}

BrowserTable::SourceCheck checkDemoSource()
{
    BrowserTable::SourceCheck check;
    // Tested before the folder, because demosFolder() is empty without the setting and QDir would
    // then look at the working directory.
    if (AppSettings::instance()->localdir.isEmpty()) {
        check.title = fileBrowserWidget::tr("Local path setting not found");
        check.text = QStringLiteral("Local path not found. Set the local path in configuration menu");
        return check;
    }
    check.folder = demosFolder();
    if (!QDir(check.folder).exists()) {
        check.title = fileBrowserWidget::tr("Demo Folder not found");
        check.text = QStringLiteral("Local Demos folder not found.Are you sure that ") + check.folder +
                     QStringLiteral(" exists?");
    }
    return check;
}

// The local folder, and the GAME folders of the emulators' memory sticks found.
QList<int> demoSources()
{
    // None comes first because reload() treats position 0 as "no source". Positions are not source
    // indexes here: "local" has index 2 but stands at position 1, and the sticks follow from
    // position 2. sourceAt() translates.
    QList<int> sources{MemoryStickSource::None, MemoryStickSource::LocalFolder};
    for (int source : BrowserTable::offeredSources()) {
        if (MemoryStickSource::isEmulatorStick(source))
            sources << source;
    }
    return sources;
}

} // namespace

fileBrowserWidget::fileBrowserWidget(QWidget *parent)
    : LaunchBrowserWidget(Launcher::Browser::Demos, parent)
    , ui(std::make_unique<Ui::fileBrowserWidget>())
{
    ui->setupUi(this);
    // Demos live in the local folder, and loose in an emulator memory stick's GAME folder.
    bindForm({ui->fileTable,
              ui->sourceselectCombo,
              {ui->VOSKAbutton, ui->FENWbutton, ui->NORVbutton},
              {"Icon", "Demo Name", "Title", "Disc ID", "FW"},
              {BrowserTable::kIconColumnWidth, 150, 180, 100, 50},
              "fileBrowserWidget",
              demoSources(),
              QStringLiteral("browsers/demosource"),
              ui->launchButtons});
    const QString localdir = AppSettings::instance()->localdir;
    // Only below a folder that exists: a missing setting folder is not created on the local disk.
    if (!localdir.isEmpty() && QFileInfo(localdir).isDir())
        QDir().mkpath(demosFolder());
    restoreSource([this](int index) { RefreshFilesTable(index); });
}

fileBrowserWidget::~fileBrowserWidget() = default;

void fileBrowserWidget::RefreshFilesTable(int index)
{
    const int source = sourceAt(index);
    reload(
        index,
        [source] {
            if (source == MemoryStickSource::LocalFolder)
                return checkDemoSource();
            // Only the emulators' sticks get this far, as the list holds no other source but None,
            // which reload() does not check. That is why empty texts will do.
            return BrowserTable::checkSource(
                "fileBrowserWidget", source,
                MemoryStickSource::demoFolder(source, AppSettings::instance()->values()), {});
        },
        [](const QString &folder) {
            QList<demoEntry> entries;
            scanDemoFolder(folder, entries);
            // The texts must keep the order of the headers after "Icon": the name goes under "Demo
            // Name".
            QList<Row> rows;
            for (const demoEntry &entry : std::as_const(entries))
                rows << Row{
                    entry.icon, {entry.name, entry.title, entry.discId, entry.systemVersion}, entry.path};
            return rows;
        });
}
