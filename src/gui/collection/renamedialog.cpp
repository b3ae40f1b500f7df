#include "gui/collection/renamedialog.h"

#include "core/collection/renamerun.h"
#include "gui/common/background.h"
#include "ui_renamedialog.h"

#include "core/collection/renametemplate.h"
#include "core/storage/databases.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QTextBrowser>

namespace
{

const QString kIsoIcon = QStringLiteral(":/quindle/images/iso.png");
const QString kCsoIcon = QStringLiteral(":/quindle/images/cso.png");

// Only the exact spellings get a picture; "Iso" and the like stay without one.
QString iconPathForSuffix(const QString &suffix)
{
    if (suffix == QLatin1String("iso") || suffix == QLatin1String("ISO"))
        return kIsoIcon;
    if (suffix == QLatin1String("cso") || suffix == QLatin1String("CSO"))
        return kCsoIcon;
    return QString();
}

} // namespace

renamedialog::renamedialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::renamedialog>())
{
    ui->setupUi(this);
    connect(ui->selectallButton, &QPushButton::pressed, this, &renamedialog::selectallAction);
    connect(ui->selectNoneButton, &QPushButton::pressed, this, &renamedialog::selectnoneAction);
    connect(ui->startButton, &QPushButton::pressed, this, &renamedialog::startAction);
    buildMenus();
    refreshList();
}

renamedialog::~renamedialog() = default;

namespace
{
// The name menus: a variable is appended to the name, a template replaces it.
struct MenuEntry {
    const char *text;
    void (renamedialog::*slot)();
    const char *value;
};
const MenuEntry kVariables[] = {
    {"(%id) Game ID", &renamedialog::addgameid, "%id"},
    {"(%in) Iso number", &renamedialog::addisonumber, "%in"},
    {"(%tl) Game Title", &renamedialog::addtitle, "%tl"},
    {"(%dc) Disc ID", &renamedialog::adddiscid, "%dc"},
    {"(%rg) Region", &renamedialog::addregion, "%rg"},
    {"(%rs) Region small (US,JP,EU)", &renamedialog::addregionsmall, "%rs"},
    {"(%fw) Firmware", &renamedialog::addfw, "%fw"},
    {"(%ex) Extension (.cso,.iso)", &renamedialog::addextension, "%ex"},
};
const MenuEntry kTemplates[] = {
    {"<Game ID>.<Isonumber> - <Game tittle> (<Region small>)<Extension>", &renamedialog::addt1,
     "%id.%in - %tl (%rs)%ex"},
    {"<Game ID>.<Isonumber> - <Game tittle> (<discID>)<Extension>", &renamedialog::addt2,
     "%id.%in - %tl (%dc)%ex"},
};
} // namespace

void renamedialog::buildMenus()
{
    auto *variableMenu = new QMenu(ui->variableButton);
    for (const MenuEntry &entry : kVariables)
        connect(variableMenu->addAction(QString::fromLatin1(entry.text)), &QAction::triggered, this,
                entry.slot);
    ui->variableButton->setMenu(variableMenu);

    auto *templateMenu = new QMenu(ui->templatesButton);
    for (const MenuEntry &entry : kTemplates)
        connect(templateMenu->addAction(QString::fromLatin1(entry.text)), &QAction::triggered, this,
                entry.slot);
    ui->templatesButton->setMenu(templateMenu);
}

void renamedialog::applyMenuEntry(void (renamedialog::*slot)())
{
    for (const MenuEntry &entry : kVariables) {
        if (entry.slot == slot)
            appendToken(QString::fromLatin1(entry.value));
    }
    for (const MenuEntry &entry : kTemplates) {
        if (entry.slot == slot)
            ui->nameEdit->setText(QString::fromLatin1(entry.value));
    }
}

// Each menu slot applies its own row of the tables above.
void renamedialog::addgameid()
{
    applyMenuEntry(&renamedialog::addgameid);
}
void renamedialog::addisonumber()
{
    applyMenuEntry(&renamedialog::addisonumber);
}
void renamedialog::addtitle()
{
    applyMenuEntry(&renamedialog::addtitle);
}
void renamedialog::addextension()
{
    applyMenuEntry(&renamedialog::addextension);
}
void renamedialog::adddiscid()
{
    applyMenuEntry(&renamedialog::adddiscid);
}
void renamedialog::addregion()
{
    applyMenuEntry(&renamedialog::addregion);
}
void renamedialog::addfw()
{
    applyMenuEntry(&renamedialog::addfw);
}
void renamedialog::addregionsmall()
{
    applyMenuEntry(&renamedialog::addregionsmall);
}
void renamedialog::addt1()
{
    applyMenuEntry(&renamedialog::addt1);
}
void renamedialog::addt2()
{
    applyMenuEntry(&renamedialog::addt2);
}

void renamedialog::refreshList()
{
    ui->umdlist->clear();
    for (const QString &folder : AppSettings::instance()->umdfolders)
        addFolderFiles(folder);
}

void renamedialog::addFolderFiles(const QString &folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        auto *item = new QListWidgetItem(entry.fileName(), ui->umdlist);
        item->setCheckState(Qt::Checked);
        item->setData(Qt::UserRole, entry.absoluteFilePath());
        const QString icon = iconPathForSuffix(entry.suffix());
        item->setData(IconPathRole, icon);
        if (!icon.isEmpty())
            item->setIcon(QIcon(icon));
    }
    // A fresh list starts with nothing ticked.
    setChecked(Qt::Unchecked);
}

void renamedialog::checkFiles(const QStringList &paths)
{
    for (int i = 0; i < ui->umdlist->count(); ++i) {
        QListWidgetItem *item = ui->umdlist->item(i);
        item->setCheckState(paths.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
    }
}

void renamedialog::setChecked(Qt::CheckState state)
{
    for (int i = 0; i < ui->umdlist->count(); ++i)
        ui->umdlist->item(i)->setCheckState(state);
}

void renamedialog::selectallAction()
{
    if (!m_running)
        setChecked(Qt::Checked);
}

void renamedialog::selectnoneAction()
{
    if (!m_running)
        setChecked(Qt::Unchecked);
}

void renamedialog::setRunning(bool running)
{
    m_running = running;
    const std::initializer_list<QWidget *> controls{
        ui->startButton,    ui->selectallButton, ui->selectNoneButton, ui->nameEdit,
        ui->variableButton, ui->templatesButton, ui->umdlist};
    for (QWidget *widget : controls)
        widget->setEnabled(!running);
}

void renamedialog::reject()
{
    if (!m_running)
        QDialog::reject();
}

void renamedialog::startAction()
{
    const QString nameTemplate = ui->nameEdit->text();
    if (nameTemplate.isEmpty() || m_running)
        return;

    renamedCount = 0;
    errors.clear();
    {
        WaitCursor waitCursor;
        setRunning(true);
        renameChecked(nameTemplate);
        refreshList();
        setRunning(false);
    }

    if (!errors.isEmpty())
        errorDialog();
    QMessageBox::information(this, tr("quindle"), tr("%1 file(s) renamed").arg(renamedCount), QMessageBox::Ok,
                             QMessageBox::NoButton);
}

void renamedialog::renameChecked(const QString &nameTemplate)
{
    QStringList paths;
    for (int i = 0; i < ui->umdlist->count(); ++i) {
        const QListWidgetItem *item = ui->umdlist->item(i);
        if (item->checkState() != Qt::Unchecked)
            paths << item->data(Qt::UserRole).toString();
    }
    // Off the GUI thread: the window keeps painting while the files are renamed.
    const QString catalogue = gameDb().databaseName();
    const QString cache = collectionDb().databaseName();
    const RenameRun::Result result = inBackground<RenameRun::Result>(
        [&] { return RenameRun::renameImages(paths, nameTemplate, catalogue, cache); });
    renamedCount = result.renamed;
    errors = result.errors;
}

void renamedialog::errorDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setWindowTitle(tr("Failed to rename files"));
    auto *layout = new QGridLayout(dialog);
    layout->addWidget(new QLabel(tr("Failed to rename files:"), dialog), 0, 0);

    QString html;
    for (const QString &line : errors)
        html += QStringLiteral("%1<br>").arg(line.toHtmlEscaped());
    auto *browser = new QTextBrowser(dialog);
    browser->setHtml(html);
    layout->addWidget(browser, 1, 0);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(tr("Close"), dialog);
    connect(close, &QPushButton::released, dialog, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons, 2, 0);

    dialog->show();
}

void renamedialog::appendToken(const QString &token)
{
    ui->nameEdit->setText(ui->nameEdit->text() + token);
}
