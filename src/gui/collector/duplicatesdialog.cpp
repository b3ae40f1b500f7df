/*
 * Plans which copies of images with the same content can go, and moves the ticked ones to the
 * trash. replan() is the hub: it saves the order of formats and folders, has the images grouped
 * off the GUI thread and rebuilds the tree. The user's ticks are kept by path in m_unticked, so
 * they outlast a rebuilt tree. clearDuplicates() gives copies of the ticked groups to a worker
 * thread, which confirms and clears them one by one, watches m_cancel, and reaches the widgets
 * only through queued calls to onProgress() and onCleared().
 */
#include "gui/collector/duplicatesdialog.h"

#include "core/common/datasize.h"
#include "core/common/plaintext.h"
#include "gui/collector/collectorsettings.h"
#include "gui/common/appsettings.h"
#include "gui/common/background.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using CollectionImages::Image;

namespace
{
// The progress bar's range. QProgressDialog counts in int, which the byte counts of disc images
// can exceed, so onProgress() scales them down to this.
constexpr int kProgressSteps = 1000;
// Holds the plain path, folder or format behind an item, whose shown text has native separators or
// capitals and cannot serve as a key.
constexpr int kPathRole = Qt::UserRole;
// The least time between two progress reports from the worker.
constexpr qint64 kProgressIntervalMs = 50;

// The bytes of restored image a group's check reads: the kept copy and each copy to go.
qint64 bytesToRead(const Duplicates::Group &group)
{
    // A negative imageSize gives no usable size, so the file's own size stands in as an estimate.
    // A kept image of 1800 bytes and a copy with -1 and a file of 700 bytes make 2500.
    const auto size = [](const Image &image) {
        return image.imageSize >= 0 ? image.imageSize : image.fileSize;
    };
    qint64 bytes = size(group.keep);
    for (const Image &copy : group.remove)
        bytes += size(copy);
    return bytes;
}

// Adds one group's outcome to the run's, so the lists follow the order in which the groups were
// worked.
void append(Duplicates::Outcome *into, const Duplicates::Outcome &outcome)
{
    into->trashed << outcome.trashed;
    into->kept << outcome.kept;
    into->errors << outcome.errors;
}

// "1 copy", "3 copies".
QString copies(qsizetype count)
{
    return count == 1 ? DuplicatesDialog::tr("1 copy") : DuplicatesDialog::tr("%1 copies").arg(count);
}

// The size of the file itself, unlike bytesToRead(), which prefers the size of the restored image.
QString sizeOf(const Image &image)
{
    return DataSize::text(image.fileSize);
}
} // namespace

// The preference has to be restored before replan(), because replan() saves what the lists show:
// with the lists still empty it would overwrite the saved order.
DuplicatesDialog::DuplicatesDialog(const QList<Image> &images, QWidget *parent)
    : QDialog(parent)
    , m_images(images)
{
    setWindowTitle(tr("Clear duplicates"));
    buildWidgets();
    restorePreference();
    replan();
    resize(860, 600);
}

// The worker reads m_cancel and posts calls to this object, so it has to end before the dialog
// does. Calls still queued for the dialog are dropped when it is destroyed.
DuplicatesDialog::~DuplicatesDialog()
{
    if (m_thread) {
        m_cancel = true;
        m_thread->wait();
    }
}

void DuplicatesDialog::buildWidgets()
{
    auto *intro =
        new QLabel(tr("Of each group of images with the same content, the copy in bold is kept. The ticked "
                      "copies go to the trash, each only once its content is confirmed the same as the "
                      "kept copy's."),
                   this);
    intro->setWordWrap(true);

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("groupsTree"));
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels({tr("File"), tr("Format"), tr("Size")});
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_tree->setUniformRowHeights(true);
    // Comes for a change to any item or column, so only the first column of a copy that can be
    // ticked is let through. fillTree() blocks this signal while it builds the items.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        const QString path = item->data(0, kPathRole).toString();
        if (column != 0 || path.isEmpty() || !(item->flags() & Qt::ItemIsUserCheckable))
            return;
        // The unticked paths are stored and not the ticked ones, so a copy that a later plan newly
        // marks to go starts out ticked.
        if (item->checkState(0) == Qt::Checked)
            m_unticked.remove(path);
        else
            m_unticked.insert(path);
        updateSummary();
    });

    // Which copy is kept: formats and folders in the user's order.
    m_formatsList = new QListWidget(this);
    m_formatsList->setObjectName(QStringLiteral("formatsList"));
    m_formatsList->setDragDropMode(QAbstractItemView::InternalMove);
    m_foldersList = new QListWidget(this);
    m_foldersList->setObjectName(QStringLiteral("foldersList"));
    m_foldersList->setDragDropMode(QAbstractItemView::InternalMove);
    m_foldersFirst = new QCheckBox(tr("The folder decides before the format"), this);
    m_foldersFirst->setObjectName(QStringLiteral("foldersFirstCheck"));

    // Builds the two buttons for one list. The column comes back without a stretch, so that the
    // folder list can get further buttons below them first.
    const auto upDown = [this](QListWidget *list) {
        auto *up = new QPushButton(tr("Up"), this);
        auto *down = new QPushButton(tr("Down"), this);
        connect(up, &QPushButton::clicked, this, [this, list] { moveCurrent(list, -1); });
        connect(down, &QPushButton::clicked, this, [this, list] { moveCurrent(list, 1); });
        auto *column = new QVBoxLayout;
        column->addWidget(up);
        column->addWidget(down);
        return column;
    };
    auto *formatButtons = upDown(m_formatsList);
    formatButtons->addStretch();
    auto *folderButtons = upDown(m_foldersList);
    auto *addFolder = new QPushButton(tr("Add…"), this);
    addFolder->setObjectName(QStringLiteral("addFolderButton"));
    auto *removeFolder = new QPushButton(tr("Remove"), this);
    removeFolder->setObjectName(QStringLiteral("removeFolderButton"));
    folderButtons->addWidget(addFolder);
    folderButtons->addWidget(removeFolder);
    folderButtons->addStretch();
    connect(addFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, tr("A folder whose copies are kept first"),
            AppSettings::instance()->lastFolder(QStringLiteral("umdfolders")));
        if (folder.isEmpty())
            return;
        auto *item = new QListWidgetItem(QDir::toNativeSeparators(folder), m_foldersList);
        // The role takes the cleaned path that preference() passes on: "C:/games/../umd/" is
        // stored as "C:/umd". The new folder stands last in the order until it is moved up.
        item->setData(kPathRole, QDir::cleanPath(folder));
        replan();
    });
    connect(removeFolder, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem *item = m_foldersList->currentItem()) {
            // takeItem() hands ownership to the caller, and the unique_ptr deletes the item. It
            // has to be out of the list before replan() reads the folders.
            std::unique_ptr<QListWidgetItem> gone(m_foldersList->takeItem(m_foldersList->row(item)));
            replan();
        }
    });
    // Only moves by dragging are caught here. The buttons take and insert items, which does not
    // count as a move, and their handlers call replan() themselves once the list is complete.
    for (QListWidget *list : {m_formatsList, m_foldersList})
        connect(list->model(), &QAbstractItemModel::rowsMoved, this, &DuplicatesDialog::replan);
    connect(m_foldersFirst, &QCheckBox::toggled, this, &DuplicatesDialog::replan);

    auto *preference = new QGroupBox(tr("Keep first"), this);
    auto *grid = new QGridLayout(preference);
    grid->addWidget(new QLabel(tr("Formats:"), preference), 0, 0);
    grid->addWidget(new QLabel(tr("Folders:"), preference), 0, 2);
    grid->addWidget(m_formatsList, 1, 0);
    grid->addLayout(formatButtons, 1, 1);
    grid->addWidget(m_foldersList, 1, 2);
    grid->addLayout(folderButtons, 1, 3);
    grid->addWidget(m_foldersFirst, 2, 0, 1, 4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 3);
    // Five formats fit without a scroll bar; the tree gets the rest of the height.
    const int listHeight = m_formatsList->fontMetrics().height() * 8;
    m_formatsList->setMaximumHeight(listHeight);
    m_foldersList->setMaximumHeight(listHeight);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summaryLabel"));
    m_summary->setWordWrap(true);
    m_outcomeView = new QPlainTextEdit(this);
    m_outcomeView->setObjectName(QStringLiteral("outcomeView"));
    m_outcomeView->setReadOnly(true);
    m_outcomeView->setMinimumHeight(m_outcomeView->fontMetrics().height() * 7);
    m_outcomeView->hide();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // With this role a click neither accepts nor rejects the dialog, so it stays open for the
    // outcome.
    m_clearButton = buttons->addButton(tr("Clear duplicates"), QDialogButtonBox::ActionRole);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(m_clearButton, &QPushButton::clicked, this, &DuplicatesDialog::clearDuplicates);
    // Leads to this class's own reject(), which puts off closing while a run is under way.
    connect(buttons, &QDialogButtonBox::rejected, this, &DuplicatesDialog::reject);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_tree);
    splitter->addWidget(m_outcomeView);
    // Once the outcome is shown, spare height is shared 3 to 1 between the tree and the outcome.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_summary);
    layout->addWidget(preference);
    layout->addWidget(buttons);
}

// Moves the current row by one place, with by being -1 or 1. Without a current row from is -1 and
// nothing happens, nor does a move past an end: in a list of 3, row 2 down gives 3, which equals
// count().
void DuplicatesDialog::moveCurrent(QListWidget *list, int by)
{
    const int from = list->currentRow();
    const int to = from + by;
    if (from < 0 || to < 0 || to >= list->count())
        return;
    // The target row stays right although the list is one shorter in between: with A, B, C and A
    // moved down, B, C remain and A goes in at 1, giving B, A, C.
    QListWidgetItem *item = list->takeItem(from);
    list->insertItem(to, item);
    // Taking the item out changes the current row; setting it again lets repeated clicks carry the
    // same item on.
    list->setCurrentRow(to);
    replan();
}

// Fills the widgets from the settings. A default Preference serves as the list of known formats:
// saved ones come first in their saved order, missing ones are added behind, and unknown ones are
// skipped. Saved B, X with A, B known gives B, A.
void DuplicatesDialog::restorePreference()
{
    const AppSettings *settings = AppSettings::instance();
    const Duplicates::Preference defaults;
    QStringList formats = settings->value(CollectorKeys::duplicateFormats).toStringList();
    // Formats the program learnt after the order was saved go last.
    for (const QString &format : defaults.formats) {
        if (!formats.contains(format))
            formats << format;
    }
    const QSignalBlocker formatsBlocker(m_formatsList->model());
    for (const QString &format : std::as_const(formats)) {
        if (!defaults.formats.contains(format))
            continue;
        auto *item = new QListWidgetItem(format.toUpper(), m_formatsList);
        item->setData(kPathRole, format);
    }
    for (const QString &folder : settings->value(CollectorKeys::duplicateFolders).toStringList()) {
        auto *item = new QListWidgetItem(QDir::toNativeSeparators(folder), m_foldersList);
        item->setData(kPathRole, folder);
    }
    // toggled is connected to replan(), which the constructor calls itself once everything is
    // restored.
    const QSignalBlocker checkBlocker(m_foldersFirst);
    m_foldersFirst->setChecked(settings->value(CollectorKeys::duplicateFoldersFirst, false).toBool());
}

// Reads the widgets back in row order, which is the order of preference, and takes the stored
// role, not the shown text.
Duplicates::Preference DuplicatesDialog::preference() const
{
    Duplicates::Preference preference;
    // A new Preference already lists the default formats; left in, they would stand before the
    // user's order.
    preference.formats.clear();
    for (int i = 0; i < m_formatsList->count(); ++i)
        preference.formats << m_formatsList->item(i)->data(kPathRole).toString();
    for (int i = 0; i < m_foldersList->count(); ++i)
        preference.folders << m_foldersList->item(i)->data(kPathRole).toString();
    preference.foldersFirst = m_foldersFirst->isChecked();
    return preference;
}

// The inner block ends the signal blockers before replan(), so one call makes one plan and the
// check box does not cause another. Unlike restorePreference(), it takes the formats exactly as
// given, neither adding nor skipping one.
void DuplicatesDialog::setPreference(const Duplicates::Preference &preference)
{
    {
        const QSignalBlocker formatsBlocker(m_formatsList->model());
        const QSignalBlocker foldersBlocker(m_foldersList->model());
        const QSignalBlocker checkBlocker(m_foldersFirst);
        m_formatsList->clear();
        for (const QString &format : preference.formats) {
            auto *item = new QListWidgetItem(format.toUpper(), m_formatsList);
            item->setData(kPathRole, format);
        }
        m_foldersList->clear();
        for (const QString &folder : preference.folders) {
            auto *item = new QListWidgetItem(QDir::toNativeSeparators(folder), m_foldersList);
            item->setData(kPathRole, folder);
        }
        m_foldersFirst->setChecked(preference.foldersFirst);
    }
    replan();
}

// Called from replan(), so the settings follow the widgets with each new plan, and no other step
// has to save them.
void DuplicatesDialog::rememberPreference()
{
    const Duplicates::Preference chosen = preference();
    AppSettings *settings = AppSettings::instance();
    settings->setValue(CollectorKeys::duplicateFormats, chosen.formats);
    settings->setValue(CollectorKeys::duplicateFolders, chosen.folders);
    settings->setValue(CollectorKeys::duplicateFoldersFirst, chosen.foldersFirst);
}

void DuplicatesDialog::replan()
{
    // The worker has its own copies of the groups, and a new plan would make the tree differ from
    // what is being cleared. onCleared() plans again, with the preference as it stands then.
    if (isClearing())
        return;
    rememberPreference();
    // Groups and formats travel in one value, so both come from the same pass over the files.
    struct Planned {
        QList<Duplicates::Group> groups;
        QHash<QString, QString> formats;
    };
    // Each file's format is read from its signature: disk work.
    const Duplicates::Preference chosen = preference();
    const QList<Image> images = m_images;
    // The references stay valid because the lambda's result is returned from here, so it has ended
    // by then. It gets local copies and touches no widget or member.
    const Planned planned = inBackground<Planned>([&chosen, &images] {
        Planned result;
        result.groups = Duplicates::plan(images, chosen);
        for (const Duplicates::Group &group : std::as_const(result.groups)) {
            // Stored by path, so that fillTree() can run again, as setTicked() makes it, without
            // going to the disk.
            result.formats.insert(group.keep.path, Duplicates::formatOf(group.keep.path));
            for (const Image &copy : group.remove)
                result.formats.insert(copy.path, Duplicates::formatOf(copy.path));
        }
        return result;
    });
    m_groups = planned.groups;
    m_formats = planned.formats;
    fillTree();
}

// Builds one heading per group, below it the kept copy in bold and then the copies to go. Blocking
// the tree's own signals keeps setCheckState() from being taken for the user's tick; the model's
// signals still reach the view. The summary is therefore updated by hand at the end.
void DuplicatesDialog::fillTree()
{
    const QSignalBlocker blocker(m_tree);
    m_tree->clear();
    for (const Duplicates::Group &group : std::as_const(m_groups)) {
        auto *top = new QTreeWidgetItem(m_tree);
        // An image without a title is named after its file, less the last extension: "Game.v1.iso"
        // gives "Game.v1".
        const QString title = PlainText::line(
            group.keep.title.isEmpty() ? QFileInfo(group.keep.path).completeBaseName() : group.keep.title);
        top->setText(0, group.sha1.isEmpty() ? tr("%1 (CRC-32 %2)").arg(title, group.crc32)
                                             : tr("%1 (SHA-1 %2)").arg(title, group.sha1));
        top->setFirstColumnSpanned(true);
        // A heading can be neither selected nor ticked, and it carries no path, so the tick
        // handler and showGroupOf() pass it by.
        top->setFlags(Qt::ItemIsEnabled);

        auto *kept = new QTreeWidgetItem(top);
        kept->setText(0, PlainText::line(QDir::toNativeSeparators(group.keep.path)));
        kept->setText(1, m_formats.value(group.keep.path).toUpper());
        kept->setText(2, sizeOf(group.keep));
        kept->setData(0, kPathRole, group.keep.path);
        kept->setToolTip(0, tr("Kept"));
        QFont bold = kept->font(0);
        bold.setBold(true);
        for (int column = 0; column < 3; ++column)
            kept->setFont(column, bold);
        // Without the checkable flag the kept copy has no box, so it cannot be marked to go.
        kept->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);

        for (const Image &copy : group.remove) {
            auto *item = new QTreeWidgetItem(top);
            item->setText(0, PlainText::line(QDir::toNativeSeparators(copy.path)));
            item->setText(1, m_formats.value(copy.path).toUpper());
            item->setText(2, sizeOf(copy));
            item->setData(0, kPathRole, copy.path);
            item->setToolTip(0, tr("Goes to the trash when ticked"));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // A copy unticked earlier stays unticked when the plan is made again.
            item->setCheckState(0, m_unticked.contains(copy.path) ? Qt::Unchecked : Qt::Checked);
        }
    }
    m_tree->expandAll();
    updateSummary();
}

// Counts the ticked copies and adds up their file sizes. With copies of 700, 300 and 500 bytes and
// the last unticked, it shows 2 copies and the text for 1000 bytes.
void DuplicatesDialog::updateSummary()
{
    const QStringList ticked = tickedCopies();
    qint64 bytes = 0;
    for (const Duplicates::Group &group : std::as_const(m_groups)) {
        for (const Image &copy : group.remove) {
            if (ticked.contains(copy.path))
                bytes += copy.fileSize;
        }
    }
    if (m_groups.isEmpty())
        m_summary->setText(tr("The collection holds no two images with the same content."));
    else
        m_summary->setText(
            (m_groups.size() == 1 ? tr("1 group of duplicates; ")
                                  : tr("%1 groups of duplicates; ").arg(m_groups.size())) +
            (ticked.size() == 1
                 ? tr("1 copy ticked to go (%1).").arg(DataSize::text(bytes))
                 : tr("%1 copies ticked to go (%2).").arg(ticked.size()).arg(DataSize::text(bytes))));
    // The second test keeps the button off when the summary is updated during a run.
    m_clearButton->setEnabled(!ticked.isEmpty() && !isClearing());
}

// Worked out from the plan and m_unticked, not from the boxes in the tree. A path in m_unticked
// that the plan does not mark to go has no effect.
QStringList DuplicatesDialog::tickedCopies() const
{
    QStringList paths;
    for (const Duplicates::Group &group : m_groups) {
        for (const Image &copy : group.remove) {
            if (!m_unticked.contains(copy.path))
                paths << copy.path;
        }
    }
    return paths;
}

// Changes the set and rebuilds the tree from it. A path that is not among the copies to go is
// noted all the same and counts once a later plan puts it there.
void DuplicatesDialog::setTicked(const QString &path, bool ticked)
{
    if (ticked)
        m_unticked.remove(path);
    else
        m_unticked.insert(path);
    fillTree();
}

// Looks among kept copies and copies to go alike. The row of the path becomes current, but the
// view scrolls to its heading, so the group is seen from its start. An unknown path changes
// nothing.
void DuplicatesDialog::showGroupOf(const QString &path)
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = m_tree->topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j) {
            if (top->child(j)->data(0, kPathRole).toString() == path) {
                m_tree->setCurrentItem(top->child(j));
                m_tree->scrollToItem(top, QAbstractItemView::PositionAtTop);
                return;
            }
        }
    }
}

// Collects the ticked copies, asks once and starts the worker, then returns while the worker runs;
// onCleared() finishes the job.
void DuplicatesDialog::clearDuplicates()
{
    if (isClearing())
        return;
    QList<Duplicates::Group> work;
    Duplicates::Outcome outcome;
    qint64 total = 0;
    QList<qint64> groupBytes;
    // Narrows each group to its ticked copies. The unticked ones go straight into the outcome as
    // kept: of 3 copies with one unticked, two are worked on and one is reported as staying. A
    // group with nothing ticked is not read at all.
    for (const Duplicates::Group &group : std::as_const(m_groups)) {
        Duplicates::Group ticked = group;
        ticked.remove.clear();
        for (const Image &copy : group.remove) {
            if (m_unticked.contains(copy.path))
                outcome.kept << tr("%1: left unticked").arg(QDir::toNativeSeparators(copy.path));
            else
                ticked.remove << copy;
        }
        if (ticked.remove.isEmpty())
            continue;
        work << ticked;
        // Stays index for index with work, which the worker relies on. Measured after the unticked
        // copies are out, as those are not read.
        groupBytes << bytesToRead(ticked);
        total += groupBytes.last();
    }
    if (work.isEmpty()) {
        QMessageBox::information(this, windowTitle(), tr("No copy is ticked to go."));
        return;
    }
    // Once, before the first file moves: each still goes only once it is confirmed.
    int copies = 0;
    for (const Duplicates::Group &group : std::as_const(work))
        copies += int(group.remove.size());
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    copies == 1 ? tr("Move 1 copy to the trash?") : tr("Move %1 copies to the trash?").arg(copies),
                    QMessageBox::Yes | QMessageBox::Cancel, this);
    ask.setInformativeText(tr("Each goes only once its content is confirmed the same as the copy kept."));
    // Pressing Enter on the question cancels, so files move only on a deliberate Yes.
    ask.setDefaultButton(QMessageBox::Cancel);
    if (ask.exec() != QMessageBox::Yes)
        return;

    // Reset before the thread exists; still set from a cancelled run, it would stop the new one as
    // well.
    m_cancel = false;
    m_outcome = Duplicates::Outcome();
    m_outcomeView->hide();
    m_clearButton->setEnabled(false);
    // A tick changed from now on would not reach the copies of the groups the worker holds.
    m_tree->setEnabled(false);
    m_progress = new QProgressDialog(tr("Comparing the copies with the ones kept…"), tr("Cancel"), 0,
                                     kProgressSteps, this);
    m_progress->setObjectName(QStringLiteral("clearProgress"));
    m_progress->setWindowTitle(windowTitle());
    m_progress->setWindowModality(Qt::WindowModal);
    // Shown at once, and neither closed nor reset on reaching its maximum, because copies may
    // still be on their way to the trash then. onCleared() takes it away.
    m_progress->setMinimumDuration(0);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setValue(0);
    connect(m_progress, &QProgressDialog::canceled, this, &DuplicatesDialog::cancelClearing);

    // The work list and the sizes are captured by value, so the thread does not depend on members
    // the GUI may change.
    m_thread.reset(QThread::create([this, work, groupBytes, total, outcome] {
        // Starts from the copies left unticked, so that the final report covers them too.
        Duplicates::Outcome result = outcome;
        qint64 before = 0;
        QElapsedTimer sinceReport;
        sinceReport.start();
        for (int i = 0; i < work.size(); ++i) {
            const qint64 groupTotal = groupBytes.at(i);
            // Captures the bytes of the groups already finished by value, while the timer is
            // shared, so the spacing of reports holds across groups too.
            const auto report = [this, before, groupTotal, total, i, groups = int(work.size()),
                                 &sinceReport](qint64 done, qint64) {
                // Without this limit a fast reader would fill the GUI thread's queue with updates
                // nobody can see.
                if (sinceReport.elapsed() < kProgressIntervalMs)
                    return;
                sinceReport.restart();
                // Capped at the group's own share, so an estimate that was too low does not run
                // into the next group's. With groups of 3000 and 2000 bytes, 500 bytes into the
                // second make 3500 of 5000.
                const qint64 overall = before + std::min(done, groupTotal);
                QMetaObject::invokeMethod(
                    this, [this, overall, total, i, groups] { onProgress(overall, total, i, groups); },
                    Qt::QueuedConnection);
            };
            // clear() gets the confirmation and not the group, so the check just made decides what
            // goes. The loop does not test m_cancel itself: after a cancel the remaining groups
            // still pass through here and add their outcome.
            const Duplicates::Confirmation confirmation = Duplicates::confirm(work.at(i), &m_cancel, report);
            append(&result, Duplicates::clear(confirmation));
            before += groupTotal;
        }
        // Posted as the last act, behind the progress reports already queued, so those are handled
        // first.
        QMetaObject::invokeMethod(
            this, [this, result] { onCleared(result); }, Qt::QueuedConnection);
    }));
    m_thread->setObjectName(QStringLiteral("duplicates"));
    // Emitted before the thread starts, so a receiver hears of the start before a result can
    // arrive.
    emit clearingStarted();
    m_thread->start();
}

// Only sets the flag and changes the label. The run still ends through onCleared(), which reports
// what was moved before the cancel.
void DuplicatesDialog::cancelClearing()
{
    if (!isClearing())
        return;
    m_cancel = true;
    if (m_progress)
        m_progress->setLabelText(tr("Cancelling: the copies not yet confirmed stay…"));
}

void DuplicatesDialog::onProgress(qint64 done, qint64 total, int group, int groups)
{
    // The progress dialog is gone once a run has ended, and after a cancel a late report would
    // overwrite the text that says so.
    if (!m_progress || m_cancel)
        return;
    m_progress->setLabelText(tr("Comparing the copies with the ones kept, group %1 of %2\n%3 of %4")
                                 .arg(group + 1)
                                 .arg(groups)
                                 .arg(DataSize::text(done), DataSize::text(total)));
    // Last: a modal progress handles events in setValue, and the run may end there.
    m_progress->setValue(total > 0 ? int(std::min(done, total) * kProgressSteps / total) : 0);
}

// Ends the run on the GUI thread. The order counts: the thread goes first, because replan() does
// nothing while a run is under way, and the signals go out once the dialog is up to date.
void DuplicatesDialog::onCleared(const Duplicates::Outcome &outcome)
{
    // A QThread has to be finished before it is deleted. The worker posted this call as its last
    // act, so the wait is short.
    m_thread->wait();
    m_thread.reset();
    if (m_progress) {
        m_progress->hide();
        // Not deleted at once, because this method may run from inside the progress dialog's own
        // setValue(), which handles events.
        m_progress->deleteLater();
        m_progress = nullptr;
    }
    m_outcome = outcome;
    m_tree->setEnabled(true);

    // The trashed copies leave the collection this dialog plans over.
    const QSet<QString> trashed(m_outcome.trashed.cbegin(), m_outcome.trashed.cend());
    m_images.erase(std::remove_if(m_images.begin(), m_images.end(),
                                  [&trashed](const Image &image) { return trashed.contains(image.path); }),
                   m_images.end());
    // Has to come before showOutcome(): planning writes its own text into the summary label, which
    // the outcome then replaces.
    replan();
    showOutcome();
    if (!m_outcome.trashed.isEmpty())
        emit filesTrashed(m_outcome.trashed);
    emit clearingFinished();
    // Closing was asked for during the run. The base class is called directly, after the signals,
    // so receivers hear of the trashed files first.
    if (m_closeWhenDone)
        QDialog::reject();
}

// Fills the text view with the failures first, then the trashed copies, then those that stayed,
// and sums them up in the label.
void DuplicatesDialog::showOutcome()
{
    QStringList lines;
    // An empty list leaves no heading behind, and a blank line goes only between two sections,
    // never before the first.
    const auto section = [&lines](const QString &heading, const QStringList &items) {
        if (items.isEmpty())
            return;
        if (!lines.isEmpty())
            lines << QString();
        lines << heading;
        for (const QString &item : items)
            lines << QStringLiteral("  ") + PlainText::line(QDir::toNativeSeparators(item));
    };
    section(tr("Could not be moved to the trash (%1):").arg(m_outcome.errors.size()), m_outcome.errors);
    section(tr("Moved to the trash (%1):").arg(m_outcome.trashed.size()), m_outcome.trashed);
    section(tr("Stayed (%1):").arg(m_outcome.kept.size()), m_outcome.kept);
    m_outcomeView->setPlainText(lines.join(QLatin1Char('\n')));
    m_outcomeView->show();

    // With 3 trashed, 1 kept and 2 errors the label reads "3 copies moved to the trash, 1 stayed,
    // 2 could not be moved."; without errors the last part is left out.
    QString summary =
        copies(m_outcome.trashed.size()) + tr(" moved to the trash, %1 stayed").arg(m_outcome.kept.size());
    if (!m_outcome.errors.isEmpty())
        summary += tr(", %1 could not be moved").arg(m_outcome.errors.size());
    m_summary->setText(summary + QLatin1Char('.'));
    if (!m_outcome.errors.isEmpty())
        QMessageBox::warning(this, windowTitle(),
                             tr("%1 could not be moved to the trash and stay where they are.")
                                 .arg(copies(m_outcome.errors.size())));
}

// Escape, the window's close button and Close all end up here. During a run the dialog stays open:
// the wish is noted, the run is cancelled, and onCleared() closes the dialog once the worker has
// ended.
void DuplicatesDialog::reject()
{
    if (isClearing()) {
        m_closeWhenDone = true;
        cancelClearing();
        return;
    }
    QDialog::reject();
}
