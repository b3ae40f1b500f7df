/*
 * Lets the user edit the stored folder paths and writes them back only on Save. The constructor
 * copies the AppSettings values into the widgets, the browse slots and the user's typing change
 * just those widgets, and save() moves the result into AppSettings in one go. Folder questions go
 * through a single process-wide chooser that can be replaced, and the folders picked are held in
 * the dialog until Save, so cancelling drops them too. While emulator folders are being typed, the
 * labels and the Emulators page follow the text, not the stored settings.
 */
#include "gui/app/settingsdialog.h"
#include "ui_settingsdialog.h"

#include "core/launcher/launcher.h"
#include "gui/common/appsettings.h"
#include "gui/launcher/emulatorspage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace
{

// The kinds of folder whose choosers remember where they were last (see AppSettings::lastFolder).
const QString kEmulatorsKind = QStringLiteral("emulators");
const QString kPspDeviceKind = QStringLiteral("pspdevice");
const QString kLocalDirKind = QStringLiteral("localdir");
const QString kThumbnailsKind = QStringLiteral("thumbnails");
const QString kUmdFoldersKind = QStringLiteral("umdfolders");

// Returns a reference, so the setters below replace the one chooser shared by every settings
// dialog of the process. An empty function means that none is set.
settingsdialog::FolderChooserAt &folderChooser()
{
    static settingsdialog::FolderChooserAt chooser;
    return chooser;
}

// DontResolveSymlinks keeps a folder reached through a link under the link's own path. Cancelling
// the platform dialog gives an empty string, as the replaceable choosers also promise.
QString chooseFolder(QWidget *parent, const QString &caption, const QString &startFolder)
{
    if (folderChooser())
        return folderChooser()(parent, caption, startFolder);
    return QFileDialog::getExistingDirectory(parent, caption, startFolder,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// mkpath makes missing parents as well and accepts folders that already exist, so running this at
// each Save with the same folder changes nothing.
void createLocalLayout(const QString &localdir)
{
    for (const char *sub : {"/Demos", "/Applications/GAME", "/Saves"})
        QDir().mkpath(localdir + QLatin1String(sub));
}

// The line under an emulator's folder: what a launch looks for there and whether it is there.
QString expectedExecutableText(Launcher::Emulator emulator, const QString &folder)
{
    const Launcher::ExpectedExecutable expected = Launcher::expectedExecutable(emulator, folder);
    QString names = expected.names;
    if (expected.needsRuntime)
        names = settingsdialog::tr("%1, started with Java").arg(names);
    // Three cases: no folder typed, so only the names are given; a folder without the executable;
    // or a hit, shown relative to the folder. With folder /opt/emu and a find at /opt/emu/bin/run,
    // the line ends in "found bin/run".
    QString text;
    if (folder.isEmpty())
        text = settingsdialog::tr("Looks for %1.").arg(names);
    else if (expected.found.isEmpty())
        text = settingsdialog::tr("Looks for %1: not found in this folder.").arg(names);
    else
        text = settingsdialog::tr("Looks for %1: found %2.")
                   .arg(names, QDir::toNativeSeparators(QDir(folder).relativeFilePath(expected.found)));
    // Independent of the case above: the executable may be found and the Java runtime still be
    // missing, and then both are said.
    if (expected.needsRuntime && expected.runtime.isEmpty())
        text += QLatin1Char(' ') + settingsdialog::tr("No Java runtime found on the PATH.");
    return text;
}

} // namespace

settingsdialog::settingsdialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::settingsdialog>())
{
    ui->setupUi(this);
    // The accepted signal goes to save(), not straight to accept(); save() calls accept() itself
    // once the values are stored.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &settingsdialog::save);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &settingsdialog::reject);

    const AppSettings *settings = AppSettings::instance();
    ui->voskapathedit->setText(settings->voskapath);
    ui->kaldorpathedit->setText(settings->kaldorpath);
    ui->brantopathedit->setText(settings->brantopath);
    ui->fenwpathedit->setText(settings->fenwixpath);
    ui->norvpathedit->setText(settings->norvpath);
    ui->pspdeviceedit->setText(settings->pspdevpath);
    ui->localpathedit->setText(settings->localdir);
    ui->thumbnailsedit->setText(settings->thumbnailsFolder);
    ui->pathList->addItems(settings->umdfolders);
    // Kept as it was at opening, so that save() can tell whether the list differs.
    m_umdFoldersAtOpening = settings->umdfolders;
    ui->subfoldersCheckBox->setChecked(settings->includeSubfolders);

    // Added after the tabs of the form, and addTab gives the tab widget ownership. Page::Emulators
    // relies on this being the tab at index 3.
    m_emulators = new EmulatorsPage;
    ui->tabWidget->addTab(m_emulators, tr("Emulators"));
    m_emulators->setList(settings->emulatorList());
    m_emulators->setSettingsSource([this] { return typedSettings(); });

    // Connected after the fields were filled, so the setText calls above trigger neither slot;
    // that is why the labels need the explicit first call below.
    for (QLineEdit *edit :
         {ui->voskapathedit, ui->brantopathedit, ui->kaldorpathedit, ui->fenwpathedit, ui->norvpathedit}) {
        connect(edit, &QLineEdit::textChanged, this, &settingsdialog::showExpectedExecutables);
        // The built-ins' lines on the Emulators page follow their folders as typed.
        connect(edit, &QLineEdit::textChanged, m_emulators, &EmulatorsPage::settingsChanged);
    }
    showExpectedExecutables();

    // The form's old fixed size is its smallest; larger fonts and scales get room.
    resize(size().expandedTo(sizeHint()));
}

// Defined here because the header only forward-declares Ui::settingsdialog, and unique_ptr needs
// the complete type to delete it.
settingsdialog::~settingsdialog() = default;

// The enum value is used directly as the tab index, so the order of Page and of the tabs must
// change together.
void settingsdialog::showPage(Page page)
{
    ui->tabWidget->setCurrentIndex(int(page));
}

// Starts from a copy of the stored values and overlays the five emulator folders as typed. The
// other fields of the dialog, such as the PSP device folder, keep their stored values here until
// Save.
Settings settingsdialog::typedSettings() const
{
    Settings settings = AppSettings::instance()->values();
    settings.voskapath = ui->voskapathedit->text();
    settings.brantopath = ui->brantopathedit->text();
    settings.kaldorpath = ui->kaldorpathedit->text();
    settings.fenwixpath = ui->fenwpathedit->text();
    settings.norvpath = ui->norvpathedit->text();
    return settings;
}

void settingsdialog::setFolderChooser(FolderChooser chooser)
{
    // An empty function must not be wrapped: the lambda around it would count as set, and calling
    // it would throw std::bad_function_call instead of opening the platform dialog.
    if (!chooser) {
        folderChooser() = FolderChooserAt();
        return;
    }
    folderChooser() = [chooser = std::move(chooser)](QWidget *parent, const QString &caption,
                                                     const QString &) { return chooser(parent, caption); };
}

void settingsdialog::setFolderChooserAt(FolderChooserAt chooser)
{
    folderChooser() = std::move(chooser);
}

void settingsdialog::showExpectedExecutables()
{
    const struct {
        Launcher::Emulator emulator;
        QLineEdit *edit;
        QLabel *label;
    } rows[] = {
        {Launcher::Emulator::Voska, ui->voskapathedit, ui->voskaExecutableLabel},
        {Launcher::Emulator::Branto, ui->brantopathedit, ui->brantoExecutableLabel},
        {Launcher::Emulator::Kaldor, ui->kaldorpathedit, ui->kaldorExecutableLabel},
        {Launcher::Emulator::Fenwix, ui->fenwpathedit, ui->fenwExecutableLabel},
        {Launcher::Emulator::Norvik, ui->norvpathedit, ui->norvExecutableLabel},
    };
    for (const auto &row : rows)
        row.label->setText(expectedExecutableText(row.emulator, row.edit->text()));
}

// The field's text counts only if it is an existing directory. Next comes a folder picked in this
// dialog but not yet saved, then the stored one. The five emulator fields share a kind: after
// /opt/emu/voska is picked for one, the chooser for another, still empty, opens in /opt/emu/voska.
QString settingsdialog::startFolder(const QString &kind, const QString &current) const
{
    if (!current.isEmpty() && QFileInfo(current).isDir())
        return current;
    const QString chosen = m_chosenFolders.value(kind);
    if (!chosen.isEmpty())
        return chosen;
    return AppSettings::instance()->lastFolder(kind);
}

QString settingsdialog::choose(const QString &caption, const QString &kind, const QString &current)
{
    const QString folder = chooseFolder(this, caption, startFolder(kind, current));
    if (!folder.isEmpty())
        m_chosenFolders.insert(kind, folder);
    return folder;
}

void settingsdialog::browseInto(const QString &caption, const QString &kind, QLineEdit *edit)
{
    // Only the line edit changes: the settings change when the user saves.
    const QString folder = choose(caption, kind, edit->text());
    if (!folder.isEmpty())
        edit->setText(folder);
}

// The slot's own address is the key that finds its row, so a new browse button needs both a slot
// and a row here; a slot without a row does nothing.
void settingsdialog::browse(void (settingsdialog::*slot)())
{
    const struct {
        void (settingsdialog::*slot)();
        // QT_TR_NOOP only marks the text for translation; the tr() call in the loop below does the
        // lookup.
        const char *caption;
        const QString &kind;
        QLineEdit *edit;
    } fields[] = {
        {&settingsdialog::browsevoskabutton, QT_TR_NOOP("Select voska emu directory"), kEmulatorsKind,
         ui->voskapathedit},
        {&settingsdialog::browsebrantobutton, QT_TR_NOOP("Select branto emu directory"), kEmulatorsKind,
         ui->brantopathedit},
        {&settingsdialog::browsekaldorbutton, QT_TR_NOOP("Select kaldor(D) emu directory"), kEmulatorsKind,
         ui->kaldorpathedit},
        {&settingsdialog::browsefenwbutton, QT_TR_NOOP("Select kaldor(C#) emu directory"), kEmulatorsKind,
         ui->fenwpathedit},
        {&settingsdialog::browsenorvbutton, QT_TR_NOOP("Select norvik directory"), kEmulatorsKind,
         ui->norvpathedit},
        {&settingsdialog::browsepspdevicebutton, QT_TR_NOOP("Select PSP device directory"), kPspDeviceKind,
         ui->pspdeviceedit},
        {&settingsdialog::browselocalpathbutton, QT_TR_NOOP("Select local path directory"), kLocalDirKind,
         ui->localpathedit},
        {&settingsdialog::browsethumbnailsbutton, QT_TR_NOOP("Select thumbnails directory"), kThumbnailsKind,
         ui->thumbnailsedit},
    };
    for (const auto &field : fields) {
        if (field.slot == slot)
            browseInto(tr(field.caption), field.kind, field.edit);
    }
}

// Each browse slot fills its own row of the table above.
void settingsdialog::browsevoskabutton()
{
    browse(&settingsdialog::browsevoskabutton);
}
void settingsdialog::browsebrantobutton()
{
    browse(&settingsdialog::browsebrantobutton);
}
void settingsdialog::browsekaldorbutton()
{
    browse(&settingsdialog::browsekaldorbutton);
}
void settingsdialog::browsefenwbutton()
{
    browse(&settingsdialog::browsefenwbutton);
}
void settingsdialog::browsenorvbutton()
{
    browse(&settingsdialog::browsenorvbutton);
}
void settingsdialog::browsepspdevicebutton()
{
    browse(&settingsdialog::browsepspdevicebutton);
}
void settingsdialog::browselocalpathbutton()
{
    browse(&settingsdialog::browselocalpathbutton);
}
void settingsdialog::browsethumbnailsbutton()
{
    browse(&settingsdialog::browsethumbnailsbutton);
}

void settingsdialog::addUmdDir()
{
    // There is no single current folder for a list, so the empty string makes startFolder() go
    // straight to the folder remembered for the kind.
    const QString folder = choose(tr("Select UMD directory"), kUmdFoldersKind, QString());
    if (!folder.isEmpty())
        ui->pathList->addItem(folder);
}

void settingsdialog::removeUmdDir()
{
    // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a list of
    // its own, which stays intact while the items go.
    qDeleteAll(ui->pathList->selectedItems());
}

void settingsdialog::save()
{
    AppSettings *settings = AppSettings::instance();
    // Ties each edit to the AppSettings member and the key it is stored under; the loop sets both,
    // so the value in memory and the stored one agree.
    const struct {
        QLineEdit *edit;
        QString *field;
        const QString &key;
    } fields[] = {
        {ui->voskapathedit, &settings->voskapath, SettingsKeys::voskaPath},
        {ui->brantopathedit, &settings->brantopath, SettingsKeys::brantoPath},
        {ui->kaldorpathedit, &settings->kaldorpath, SettingsKeys::kaldorPath},
        {ui->fenwpathedit, &settings->fenwixpath, SettingsKeys::fenwixPath},
        {ui->norvpathedit, &settings->norvpath, SettingsKeys::norvPath},
        {ui->pspdeviceedit, &settings->pspdevpath, SettingsKeys::pspDevPath},
        {ui->localpathedit, &settings->localdir, SettingsKeys::localDir},
        {ui->thumbnailsedit, &settings->thumbnailsFolder, SettingsKeys::thumbnailsFolder},
    };
    for (const auto &f : fields) {
        *f.field = f.edit->text();
        settings->setValue(f.key, *f.field);
    }
    for (auto it = m_chosenFolders.cbegin(); it != m_chosenFolders.cend(); ++it)
        settings->rememberFolder(it.key(), it.value());

    // Must follow the loop above, which has just put the typed folder into localdir. An empty
    // field creates nothing, as the subfolders would otherwise land at the file system root.
    if (!settings->localdir.isEmpty())
        createLocalLayout(settings->localdir);

    QStringList folders;
    for (int row = 0; row < ui->pathList->count(); ++row)
        folders << ui->pathList->item(row)->text();
    folders.removeAll(QString());
    settings->setUmdFolders(folders);

    const bool subfolders = ui->subfoldersCheckBox->isChecked();
    // Compared before the next line overwrites the old value; afterwards the two would always be
    // equal.
    const bool subfoldersChanged = subfolders != settings->includeSubfolders;
    settings->includeSubfolders = subfolders;
    settings->setValue(SettingsKeys::includeSubfolders, subfolders);

    settings->setEmulatorList(m_emulators->list());

    // The list comparison heeds order: removing /a from /a, /b and adding it again gives /b, /a,
    // which counts as changed. Set before accept(), so the answer is ready when the dialog closes;
    // after a cancel it stays false.
    m_pathsChanged = folders != m_umdFoldersAtOpening || subfoldersChanged;
    accept();
}
