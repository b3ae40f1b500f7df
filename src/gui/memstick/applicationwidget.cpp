/*
 * Lists the homebrew applications of the chosen memory-stick source. The constructor hands the
 * form to the base class with bindForm(), then restoreSource() runs the first refresh. Each
 * refresh gives reload() two functions: one checks the source and names its folder, the other
 * scans that folder and turns what it finds into rows.
 */
#include "gui/memstick/applicationwidget.h"
#include "ui_applicationwidget.h"

#include "core/memstick/applicationscan.h"
#include "core/memstick/memsticksource.h"
#include "gui/common/appsettings.h"
#include "gui/memstick/browsertable.h"

#include <QDir>
#include <QFileInfo>

namespace
{

// Picked by source index, so the order must follow kSourceNames in browsertable.cpp: entry 2 holds
// the texts of "local". The first entry stays empty because reload() never checks the source at
// position 0.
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

} // namespace

applicationWidget::applicationWidget(QWidget *parent)
    : LaunchBrowserWidget(Launcher::Browser::Applications, parent)
    , ui(std::make_unique<Ui::applicationWidget>())
{
    ui->setupUi(this);
    bindForm({ui->applicationTable,
              ui->sourceselectCombo,
              {ui->VOSKAbutton, ui->FENWbutton, ui->NORVbutton},
              {"Icon", "Game Dir", "Application Dir", "Title", "Disc ID", "FW"},
              {BrowserTable::kIconColumnWidth, 80, 120, 180, 100, 50},
              "applicationWidget",
              BrowserTable::offeredSources(),
              QStringLiteral("browsers/applicationsource"),
              ui->launchButtons});
    const QString localdir = AppSettings::instance()->localdir;
    // Only below a folder that exists: a missing setting folder is not created on the local disk.
    if (!localdir.isEmpty() && QFileInfo(localdir).isDir())
        QDir().mkpath(localdir + QStringLiteral("/Applications/GAME"));
    // Comes last because it loads the table at once: the form must be bound, and the local GAME
    // folder made, before the source is checked.
    restoreSource([this](int index) { RefreshApplicationTable(index); });
}

// Defined here, where Ui::applicationWidget is a complete type; the unique_ptr could not delete it
// from the header's forward declaration.
applicationWidget::~applicationWidget() = default;

void applicationWidget::RefreshApplicationTable(int index)
{
    const int source = sourceAt(index);
    reload(
        index,
        [source] {
            // The table ends at kCount, and the emulators' sticks lie beyond it. They get empty
            // texts, which checkSource() does not read for them.
            return BrowserTable::checkSource(
                "applicationWidget", source,
                MemoryStickSource::gameFolder(source, AppSettings::instance()->values()),
                source < MemoryStickSource::kCount ? kSourceTexts[source] : BrowserTable::SourceTexts{});
        },
        [](const QString &folder) {
            QList<applicationEntry> entries;
            scanGameFolder(folder, entries);
            // The texts follow the headers after "Icon", so gameDir lands under "Game Dir".
            // Changing one order means changing the other, and the widths with it.
            QList<Row> rows;
            for (const applicationEntry &entry : std::as_const(entries))
                rows << Row{
                    entry.icon,
                    {entry.gameDir, entry.applicationDir, entry.title, entry.discId, entry.systemVersion},
                    entry.launchPath};
            return rows;
        });
}
