#include "gui/collection/renamedialog.h"

#include "core/collection/renamerun.h"
#include "gui/common/background.h"
#include "ui_renamedialog.h"

#include "core/collection/renametemplate.h"
#include "core/storage/databases.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSqlQuery>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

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
    connect(ui->nameEdit, &QLineEdit::textChanged, this, &renamedialog::updatePreview);
    ui->umdlist->header()->setStretchLastSection(true);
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
    {"(%dn) Dump name", &renamedialog::adddumpname, "%dn"},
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
void renamedialog::adddumpname()
{
    applyMenuEntry(&renamedialog::adddumpname);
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
    QStringList paths;
    for (const QString &folder : AppSettings::instance()->umdfolders)
        addFolderFiles(folder);
    for (int i = 0; i < ui->umdlist->topLevelItemCount(); ++i)
        paths << ui->umdlist->topLevelItem(i)->data(FileColumn, Qt::UserRole).toString();
    // What the catalogue knows of each file is read once per listing; the names follow the template.
    const QString catalogue = gameDb().databaseName();
    const QString cache = collectionDb().databaseName();
    m_files = inBackground<QList<RenameRun::FileValues>>(
        [&] { return RenameRun::identifyFiles(paths, catalogue, cache); });
    updatePreview();
    ui->umdlist->resizeColumnToContents(FileColumn);
}

void renamedialog::addFolderFiles(const QString &folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (!RenameRun::isImageFile(entry.fileName()))
            continue;
        auto *item = new QTreeWidgetItem(ui->umdlist, QStringList(entry.fileName()));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(FileColumn, Qt::Unchecked); // a fresh list starts with nothing ticked
        item->setData(FileColumn, Qt::UserRole, entry.absoluteFilePath());
        item->setToolTip(FileColumn, QDir::toNativeSeparators(entry.absoluteFilePath()));
        const QString icon = iconPathForSuffix(entry.suffix());
        item->setData(FileColumn, IconPathRole, icon);
        if (!icon.isEmpty())
            item->setIcon(FileColumn, QIcon(icon));
    }
}

void renamedialog::updatePreview()
{
    const QString nameTemplate = ui->nameEdit->text();
    const QBrush dimmed = palette().brush(QPalette::Disabled, QPalette::Text);
    for (int row = 0; row < ui->umdlist->topLevelItemCount() && row < m_files.size(); ++row) {
        QTreeWidgetItem *item = ui->umdlist->topLevelItem(row);
        const RenameRun::FileValues &file = m_files.at(row);
        if (!file.known) {
            item->setText(NewNameColumn, tr("not in catalogue"));
            item->setForeground(NewNameColumn, dimmed);
            continue;
        }
        item->setText(NewNameColumn,
                      nameTemplate.isEmpty() ? QString() : RenameRun::previewName(file, nameTemplate));
        item->setForeground(NewNameColumn, palette().brush(QPalette::Text));
    }
}

void renamedialog::tickFiles(const QStringList &paths)
{
    for (int i = 0; i < ui->umdlist->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ui->umdlist->topLevelItem(i);
        if (paths.contains(item->data(FileColumn, Qt::UserRole).toString()))
            item->setCheckState(FileColumn, Qt::Checked);
    }
}

void renamedialog::setChecked(Qt::CheckState state)
{
    for (int i = 0; i < ui->umdlist->topLevelItemCount(); ++i)
        ui->umdlist->topLevelItem(i)->setCheckState(FileColumn, state);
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
    errorDialog();
}

void renamedialog::renameChecked(const QString &nameTemplate)
{
    QStringList paths;
    for (int i = 0; i < ui->umdlist->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ui->umdlist->topLevelItem(i);
        if (item->checkState(FileColumn) != Qt::Unchecked)
            paths << item->data(FileColumn, Qt::UserRole).toString();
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
    QDialog summary(this);
    summary.setObjectName(QStringLiteral("renameSummary"));
    summary.setWindowTitle(tr("quindle"));
    auto *layout = new QVBoxLayout(&summary);

    auto *top = new QHBoxLayout;
    const QStyle::StandardPixmap iconKind =
        errors.isEmpty() ? QStyle::SP_MessageBoxInformation : QStyle::SP_MessageBoxWarning;
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &summary);
    auto *icon = new QLabel(&summary);
    icon->setPixmap(style()->standardIcon(iconKind, nullptr, &summary).pixmap(iconSize, iconSize));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto *count = new QLabel(tr("%1 file(s) renamed").arg(renamedCount), &summary);
    count->setObjectName(QStringLiteral("renamedLabel"));
    top->addWidget(count, 1);
    layout->addLayout(top);

    if (!errors.isEmpty()) {
        auto *failed = new QLabel(tr("Failed to rename files:"), &summary);
        failed->setObjectName(QStringLiteral("failedLabel"));
        layout->addWidget(failed);
        auto *lines = new QTextBrowser(&summary);
        lines->setObjectName(QStringLiteral("failedList"));
        lines->setPlainText(errors.join(QLatin1Char('\n')));
        // Wide enough for the longest path where the screen allows; longer ones wrap.
        int widest = 0;
        for (const QString &line : std::as_const(errors))
            widest = qMax(widest, fontMetrics().horizontalAdvance(line));
        const int room = screen() ? screen()->availableGeometry().width() * 4 / 5 : widest;
        const int margin = 2 * lines->frameWidth() + 4 * fontMetrics().averageCharWidth() +
                           style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        lines->setMinimumSize(qBound(fontMetrics().averageCharWidth() * 60, widest + margin, room),
                              fontMetrics().lineSpacing() * 8);
        layout->addWidget(lines, 1);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &summary);
    connect(buttons, &QDialogButtonBox::accepted, &summary, &QDialog::accept);
    layout->addWidget(buttons);
    summary.exec();
}

void renamedialog::appendToken(const QString &token)
{
    ui->nameEdit->setText(ui->nameEdit->text() + token);
}
