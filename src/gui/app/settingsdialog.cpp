#include "gui/app/settingsdialog.h"
#include "ui_settingsdialog.h"

#include "gui/common/appsettings.h"

#include <QDir>
#include <QFileDialog>

namespace
{

settingsdialog::FolderChooser &folderChooser()
{
    static settingsdialog::FolderChooser chooser;
    return chooser;
}

QString chooseFolder(QWidget *parent, const QString &caption)
{
    if (folderChooser())
        return folderChooser()(parent, caption);
    return QFileDialog::getExistingDirectory(parent, caption, QDir::currentPath(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void createLocalLayout(const QString &localdir)
{
    for (const char *sub : {"/Demos", "/Applications/GAME", "/Saves"})
        QDir().mkpath(localdir + QLatin1String(sub));
}

} // namespace

settingsdialog::settingsdialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::settingsdialog>())
{
    ui->setupUi(this);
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
    ui->pathList->addItems(settings->umdfolders);
    m_umdFoldersAtOpening = settings->umdfolders;
    ui->subfoldersCheckBox->setChecked(settings->includeSubfolders);
}

settingsdialog::~settingsdialog() = default;

void settingsdialog::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void settingsdialog::browseInto(const QString &caption, QLineEdit *edit)
{
    // Only the line edit changes: the settings change when the user saves.
    const QString folder = chooseFolder(this, caption);
    if (!folder.isEmpty())
        edit->setText(folder);
}

void settingsdialog::browse(void (settingsdialog::*slot)())
{
    const struct {
        void (settingsdialog::*slot)();
        const char *caption;
        QLineEdit *edit;
    } fields[] = {
        {&settingsdialog::browsevoskabutton, QT_TR_NOOP("Select voska emu directory"), ui->voskapathedit},
        {&settingsdialog::browsebrantobutton, QT_TR_NOOP("Select branto emu directory"), ui->brantopathedit},
        {&settingsdialog::browsekaldorbutton, QT_TR_NOOP("Select kaldor(D) emu directory"),
         ui->kaldorpathedit},
        {&settingsdialog::browsefenwbutton, QT_TR_NOOP("Select kaldor(C#) emu directory"), ui->fenwpathedit},
        {&settingsdialog::browsenorvbutton, QT_TR_NOOP("Select norvik directory"), ui->norvpathedit},
        {&settingsdialog::browsepspdevicebutton, QT_TR_NOOP("Select PSP device directory"),
         ui->pspdeviceedit},
        {&settingsdialog::browselocalpathbutton, QT_TR_NOOP("Select local path directory"),
         ui->localpathedit},
    };
    for (const auto &field : fields) {
        if (field.slot == slot)
            browseInto(tr(field.caption), field.edit);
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

void settingsdialog::addUmdDir()
{
    const QString folder = chooseFolder(this, tr("Select UMD directory"));
    if (!folder.isEmpty())
        ui->pathList->addItem(folder);
}

void settingsdialog::removeUmdDir()
{
    qDeleteAll(ui->pathList->selectedItems());
}

void settingsdialog::save()
{
    AppSettings *settings = AppSettings::instance();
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
    };
    for (const auto &f : fields) {
        *f.field = f.edit->text();
        settings->setValue(f.key, *f.field);
    }

    if (!settings->localdir.isEmpty())
        createLocalLayout(settings->localdir);

    QStringList folders;
    for (int row = 0; row < ui->pathList->count(); ++row)
        folders << ui->pathList->item(row)->text();
    folders.removeAll(QString());
    settings->setUmdFolders(folders);

    const bool subfolders = ui->subfoldersCheckBox->isChecked();
    const bool subfoldersChanged = subfolders != settings->includeSubfolders;
    settings->includeSubfolders = subfolders;
    settings->setValue(SettingsKeys::includeSubfolders, subfolders);

    m_pathsChanged = folders != m_umdFoldersAtOpening || subfoldersChanged;
    accept();
}
