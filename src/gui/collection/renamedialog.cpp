/*
 * Lists image files with the names a template would give them, and renames the ticked ones. The
 * files come from the folder settings or from records given to the constructor; refreshList()
 * identifies them in the background and fillList() makes the rows. Row k of the tree stands for
 * entry k of m_files, and both the preview and the run rely on that. Changing the template or a
 * tick leads to updatePreview(), which plans the ticked files to find clashes. startAction() locks
 * the controls, renames in the background, lists the files again and then shows a summary.
 */
#include "gui/collection/renamedialog.h"

#include "core/collection/renamerun.h"
#include "core/collection/umdscan.h"
#include "core/containers/imagefiles.h"
#include "gui/common/background.h"
#include "ui_renamedialog.h"

#include "core/collection/renametemplate.h"
#include "core/common/plaintext.h"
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
#include <QSignalBlocker>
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
    // The widgets must exist before refreshList() fills them.
    setUp();
    refreshList();
}

renamedialog::renamedialog(const QList<CollectionImages::Image> &images, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::renamedialog>())
    , m_fromRecords(true)
{
    setUp();
    for (const CollectionImages::Image &image : images) {
        // An image out of reach cannot be renamed.
        if (!image.offline && isImageFileName(QFile::encodeName(image.path).toStdString()))
            m_recordPaths << image.path;
    }
    // Sorted without regard to case, so "a.iso" comes before "B.iso". The order is set once here;
    // later runs replace paths in place and do not sort again.
    std::sort(m_recordPaths.begin(), m_recordPaths.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    refreshList();
}

void renamedialog::setUp()
{
    ui->setupUi(this);
    // These act on pressed, thus when the mouse button goes down and not when it is released.
    connect(ui->selectallButton, &QPushButton::pressed, this, &renamedialog::selectallAction);
    connect(ui->selectNoneButton, &QPushButton::pressed, this, &renamedialog::selectnoneAction);
    connect(ui->startButton, &QPushButton::pressed, this, &renamedialog::startAction);
    connect(ui->nameEdit, &QLineEdit::textChanged, this, &renamedialog::updatePreview);
    // Which files clash depends on which are ticked.
    connect(ui->umdlist, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *, int column) {
        // updatePreview() writes to the other column, so only a change in the file column matters
        // here. During a run the preview is left alone; the list is rebuilt at its end anyway.
        if (column == FileColumn && !m_running)
            updatePreview();
    });
    ui->umdlist->header()->setStretchLastSection(true);
    buildMenus();
}

renamedialog::~renamedialog() = default;

namespace
{
// The name menus: a variable is appended to the name, a template replaces it.
struct MenuEntry {
    const char *text;
    // Doubles as the key by which applyMenuEntry() finds the row, so a slot may stand in only one
    // row of the two tables.
    void (renamedialog::*slot)();
    const char *value;
};
// The order here is the order in the menu. `text` is what the user sees, `value` is what goes into
// the name.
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
    {"<Dump name><Extension>", &renamedialog::addt3, "%dn%ex"},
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

// Looks the slot up in both tables. Example: addtitle() matches the "%tl" row, so "%id - " becomes
// "%id - %tl"; addt3() matches a template row, so the whole name becomes "%dn%ex". In both cases
// the changed text refreshes the preview through textChanged.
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
void renamedialog::addt3()
{
    applyMenuEntry(&renamedialog::addt3);
}

void renamedialog::refreshList()
{
    // The images as the table lists them: sub-folders too when the settings say so.
    const QStringList paths = m_fromRecords ? m_recordPaths
                                            : UmdScan::listImageFiles(AppSettings::instance()->umdfolders,
                                                                      AppSettings::instance()->includeSubfolders);
    // What the catalogue knows of each file is read once per listing, as the run reads it: the
    // preview and the run then name each file alike.
    const QString catalogue = gameDb().databaseName();
    // Only the names of the databases go to the background work: a Qt SQL connection may be used
    // only in the thread that opened it.
    const QString cache = collectionDb().databaseName();
    // The lambda refers to the local variables, which is fine because the call comes back with the
    // finished result while they are still alive.
    fillList(inBackground<QList<RenameRun::FileValues>>(
        [&] { return RenameRun::identifyFiles(paths, catalogue, cache); }));
}

void renamedialog::fillList(const QList<RenameRun::FileValues> &files)
{
    // Without the blocker each row's check state would fire itemChanged and compute the preview
    // against a half-filled list. The view still updates, since it listens to the model and not to
    // the widget's signals.
    const QSignalBlocker blocker(ui->umdlist);
    ui->umdlist->clear();
    // Set together with the rows and in the same order. Sorting the tree or removing a row alone
    // would pair names with the wrong files.
    m_files = files;
    for (const RenameRun::FileValues &file : files) {
        const QFileInfo entry(file.path);
        // Shown as plain text; the path itself is what the run takes.
        auto *item = new QTreeWidgetItem(ui->umdlist, QStringList(PlainText::line(entry.fileName())));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(FileColumn, Qt::Unchecked); // a fresh list starts with nothing ticked
        // The absolute path is kept beside the shown name, which may differ from the real one;
        // tickFiles() finds rows by it.
        item->setData(FileColumn, Qt::UserRole, entry.absoluteFilePath());
        item->setToolTip(FileColumn, PlainText::line(QDir::toNativeSeparators(entry.absoluteFilePath())));
        const QString icon = iconPathForSuffix(entry.suffix());
        // A QIcon does not tell which file it came from, so the path is stored as well; it is
        // empty for a file without a picture.
        item->setData(FileColumn, IconPathRole, icon);
        if (!icon.isEmpty())
            item->setIcon(FileColumn, QIcon(icon));
    }
    updatePreview();
    ui->umdlist->resizeColumnToContents(FileColumn);
}

void renamedialog::updatePreview()
{
    // The texts and colours set below would otherwise fire itemChanged for each row.
    const QSignalBlocker blocker(ui->umdlist);
    const QString nameTemplate = ui->nameEdit->text();
    const QBrush dimmed = palette().brush(QPalette::Disabled, QPalette::Text);
    // Clashes are between the ticked files, and with files already there.
    QList<RenameRun::FileValues> ticked;
    // Maps a place in the plan back to its row. With rows 0 and 2 ticked out of three, the plan
    // has two entries and the second one belongs to row 2.
    QList<int> tickedRows;
    for (int row = 0; row < ui->umdlist->topLevelItemCount() && row < m_files.size(); ++row) {
        if (ui->umdlist->topLevelItem(row)->checkState(FileColumn) != Qt::Unchecked) {
            ticked << m_files.at(row);
            tickedRows << row;
        }
    }
    // An empty template plans nothing, so no row shows a clash and the new names stay blank.
    const QList<RenameRun::Target> plan =
        nameTemplate.isEmpty() ? QList<RenameRun::Target>() : RenameRun::planRenames(ticked, nameTemplate);
    // One entry per file, default-made, so a row that is not ticked has an empty clash and simply
    // shows its preview name.
    m_targets = QList<RenameRun::Target>(m_files.size());
    for (int k = 0; k < plan.size(); ++k)
        m_targets[tickedRows.at(k)] = plan.at(k);

    for (int row = 0; row < ui->umdlist->topLevelItemCount() && row < m_files.size(); ++row) {
        QTreeWidgetItem *item = ui->umdlist->topLevelItem(row);
        const RenameRun::FileValues &file = m_files.at(row);
        // The rows are reused from one preview to the next, so a tip from an earlier clash has to
        // go first.
        item->setToolTip(NewNameColumn, QString());
        // Checked before the clash: a file the catalogue does not know has no values to build a
        // name from, so it gets this note whatever the template says.
        if (!file.known) {
            item->setText(NewNameColumn, tr("not in catalogue"));
            item->setForeground(NewNameColumn, dimmed);
            continue;
        }
        // Shown exactly, a control character typed into the template as an escape.
        const QString name = nameTemplate.isEmpty()
                                 ? QString()
                                 : PlainText::escaped(RenameRun::previewName(file, nameTemplate), false);
        const QString clash = m_targets.at(row).clash;
        // A row that clashes stays ticked and keeps its planned name in view, followed by the
        // reason it would be skipped.
        if (!clash.isEmpty()) {
            item->setText(NewNameColumn, tr("%1 — skipped: %2").arg(name, clash));
            item->setToolTip(NewNameColumn, tr("Skipped: %1").arg(clash));
            item->setForeground(NewNameColumn, QBrush(QColor(0xd0, 0x30, 0x2f)));
            continue;
        }
        item->setText(NewNameColumn, name);
        // Set again even for an ordinary name, since the row may still be dimmed or red from the
        // last preview.
        item->setForeground(NewNameColumn, palette().brush(QPalette::Text));
        // The mark concerns the dump name, so the tip appears only when the template uses "%dn".
        if (file.values.modified && nameTemplate.contains(QLatin1String("%dn")))
            item->setToolTip(NewNameColumn,
                             tr("A modified image: its content is not the dump's, so the dump's name is "
                                "marked \u201c%1\u201d.")
                                 .arg(modifiedMark().trimmed()));
    }
}

// Adds ticks and removes none. The paths are compared as exact strings with the absolute path
// stored in the row, so a relative path or another spelling of the same file finds nothing.
// Signals are not blocked here, so the preview follows the new ticks.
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
    // An item already in the wanted state fires no itemChanged; each one that does change
    // refreshes the preview.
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
    // The flag covers what disabled controls do not: closing the dialog, and the slots that could
    // still be called from code.
    m_running = running;
    const std::initializer_list<QWidget *> controls{
        ui->startButton,    ui->selectallButton, ui->selectNoneButton, ui->nameEdit,
        ui->variableButton, ui->templatesButton, ui->umdlist};
    for (QWidget *widget : controls)
        widget->setEnabled(!running);
}

void renamedialog::reject()
{
    // Escape and the window's close button also end up here, so the dialog stays open until the
    // run is over.
    if (!m_running)
        QDialog::reject();
}

void renamedialog::startAction()
{
    const QString nameTemplate = ui->nameEdit->text();
    // An empty template would give no names, and a second start must not begin while one is under
    // way.
    if (nameTemplate.isEmpty() || m_running)
        return;

    // The summary is about this run alone, so the results of the last one are cleared.
    renamedCount = 0;
    errors.clear();
    {
        // The block ends the wait cursor before the summary opens, which waits for the user.
        WaitCursor waitCursor;
        setRunning(true);
        renameChecked(nameTemplate);
        // Lists the files under their new names while the controls are still locked, so nobody can
        // tick rows that are about to be replaced. The new list has no ticks.
        refreshList();
        setRunning(false);
    }
    errorDialog();
}

void renamedialog::renameChecked(const QString &nameTemplate)
{
    updatePreview();
    // The files as the preview shows them: the run plans them with the same values.
    QList<RenameRun::FileValues> ticked;
    // Clashing files are passed on as well: the tick decides here, not m_targets, and the run
    // makes its own plan.
    for (int i = 0; i < ui->umdlist->topLevelItemCount() && i < m_files.size(); ++i) {
        if (ui->umdlist->topLevelItem(i)->checkState(FileColumn) != Qt::Unchecked)
            ticked << m_files.at(i);
    }
    // Off the GUI thread: the window keeps painting while the files are renamed.
    const QString catalogue = gameDb().databaseName();
    const QString cache = collectionDb().databaseName();
    const RenameRun::Result result = inBackground<RenameRun::Result>(
        [&] { return RenameRun::renameFiles(ticked, nameTemplate, catalogue, cache); });
    renamedCount = result.renamed;
    errors = result.errors;
    // Grows over all runs of this dialog, while the count and the errors above are replaced by
    // each run.
    m_renamed += result.moved;
    // The rows follow their files.
    for (const auto &[from, to] : result.moved) {
        // refreshList() comes next and reads these paths when the dialog was opened from records;
        // with the old names it would look for files that have moved. When the list comes from the
        // folders m_recordPaths is empty and nothing happens here.
        for (QString &path : m_recordPaths) {
            if (path == from)
                path = to;
        }
    }
}

void renamedialog::errorDialog()
{
    // Opens after each run, with or without errors; the widgets made below are its children and go
    // with it when the function ends.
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
        QStringList shown;
        // Error lines may contain file names, so they are turned into plain single lines and set
        // as plain text, not as markup.
        for (const QString &line : std::as_const(errors))
            shown << PlainText::line(line);
        lines->setPlainText(shown.join(QLatin1Char('\n')));
        // Wide enough for the longest path where the screen allows; longer ones wrap.
        int widest = 0;
        for (const QString &line : std::as_const(errors))
            widest = qMax(widest, fontMetrics().horizontalAdvance(line));
        // At most four fifths of the screen's free width: 1536 of 1920 pixels.
        const int room = screen() ? screen()->availableGeometry().width() * 4 / 5 : widest;
        // What the text view needs beside the text: its frame on both sides, some air and a
        // vertical scroll bar. Without it the longest line would wrap.
        const int margin = 2 * lines->frameWidth() + 4 * fontMetrics().averageCharWidth() +
                           style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // At least 60 average characters wide and at most `room`. With characters of 7 pixels, a
        // margin of 46 and a room of 1536, a longest line of 200 gives 420, one of 900 gives 946
        // and one of 2000 gives 1536.
        lines->setMinimumSize(qBound(fontMetrics().averageCharWidth() * 60, widest + margin, room),
                              fontMetrics().lineSpacing() * 8);
        layout->addWidget(lines, 1);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &summary);
    connect(buttons, &QDialogButtonBox::accepted, &summary, &QDialog::accept);
    layout->addWidget(buttons);
    // Blocks until the summary is closed, which keeps `summary` alive while it is shown.
    summary.exec();
}

void renamedialog::appendToken(const QString &token)
{
    // Goes to the end of the name wherever the cursor stands; setText() fires textChanged, which
    // refreshes the preview.
    ui->nameEdit->setText(ui->nameEdit->text() + token);
}
