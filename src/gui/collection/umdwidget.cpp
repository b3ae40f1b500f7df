/*
 * Shows the collection of UMD images as a list or a grid of covers, with filters, a details panel,
 * a row menu and launching. Reports from the collection feed are queued in m_pending in the order
 * they arrive, and a zero-interval timer lets applyPending() move them into the table model in
 * short rounds. Both views look at one filter proxy and share one selection model, which
 * setUpView() creates once the model has columns. Double-clicks, Enter, the row menu and the panel
 * all end in playImage(). Conversions, renames and the clearing of duplicates are only asked for
 * by signal.
 */
#include "gui/collection/umdwidget.h"
#include "ui_umdwidget.h"

#include "core/collection/collectionfeed.h"
#include "core/collection/collectionimages.h"
#include "core/common/plaintext.h"
#include "core/storage/databases.h"
#include "gui/collection/umddetailspanel.h"
#include "gui/collection/umdfilterproxy.h"
#include "gui/collection/umdgridview.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/common/appsettings.h"
#include "gui/common/openfolder.h"
#include "gui/device/sendtopspdialog.h"
#include "gui/launcher/gamelauncher.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <utility>

using CollectionImages::Image;

namespace
{
// Where the view's state lives in "quindle.ini".
const QString kHeaderKey = QStringLiteral("umd/header");
const QString kSplitterKey = QStringLiteral("umd/splitter");
const QString kShowKey = QStringLiteral("umd/show");
const QString kShowOfflineKey = QStringLiteral("umd/showoffline");
const QString kLastScanKey = QStringLiteral("umd/lastscan");
const QString kFormatKey = QStringLiteral("umd/showformat");
const QString kRegionKey = QStringLiteral("umd/showregion");
const QString kGridKey = QStringLiteral("umd/grid");
// The collection reaches the table a slice at a time, a few slices a round and each
// round within a budget, the window's events handled between rounds: 10,000 cached
// images at start never hold it up for long.
constexpr int kApplySlice = 200;
// A round ends at whichever limit comes first, so it takes in at most 5 slices of 200 records,
// 1,000 in all. 10,000 cached images make 50 slices, and with the load entry in front of them need
// at least 11 rounds.
constexpr int kSlicesPerRound = 5;
// Looked at before each slice and not within one: a slice that has begun runs to its end, so a
// round may last longer than this.
constexpr int kApplyBudgetMs = 8;
} // namespace

// Builds the widgets first, restores the saved choices into them, and only then creates the models
// and connects the boxes. The boxes' handlers use proxyModel, so a box connected before its saved
// choice is set would call into a proxy that does not exist yet. The list gets no model here: that
// waits for setUpView().
umdWidget::umdWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::umdWidget>())
{
    ui->setupUi(this);
    // Each item carries its filter as data, and that number is what the settings keep. Items may
    // be moved or added freely, but a changed value in umdFilterProxy::Show would give saved
    // settings another meaning.
    ui->statusFilterBox->addItem(tr("All"), umdFilterProxy::ShowAll);
    ui->statusFilterBox->addItem(tr("Verified"), umdFilterProxy::ShowVerified);
    ui->statusFilterBox->addItem(tr("Not verified"), umdFilterProxy::ShowNotVerified);
    // The separator takes up an index of its own, one more reason to look filters up by their
    // data.
    ui->statusFilterBox->insertSeparator(ui->statusFilterBox->count());
    ui->statusFilterBox->addItem(tr("Modified"), umdFilterProxy::ShowModified);
    ui->statusFilterBox->addItem(tr("Unknown"), umdFilterProxy::ShowUnknown);
    ui->statusFilterBox->addItem(tr("Damaged"), umdFilterProxy::ShowDamaged);
    ui->statusFilterBox->addItem(tr("CRC collisions"), umdFilterProxy::ShowCrcCollisions);
    ui->statusFilterBox->addItem(tr("Duplicates"), umdFilterProxy::ShowDuplicates);
    ui->statusFilterBox->addItem(tr("Offline"), umdFilterProxy::ShowOfflineOnly);
    ui->statusFilterBox->addItem(tr("Favourites"), umdFilterProxy::ShowFavourites);
    ui->statusFilterBox->addItem(tr("Hidden"), umdFilterProxy::ShowHidden);
    ui->statusFilterBox->addItem(tr("CHDs that play badly"), umdFilterProxy::ShowPlaysBadly);
    ui->statusFilterLabel->setBuddy(ui->statusFilterBox);
    m_formatFilterBox = new QComboBox(this);
    m_formatFilterBox->setObjectName(QStringLiteral("formatFilterBox"));
    m_formatFilterBox->setToolTip(tr("Show the images of one format"));
    m_formatFilterBox->addItem(tr("Any format"), QString());
    // The names are both label and data and are not translated: they are the ones the model gives
    // for FormatRole.
    for (const char *format : {"ISO", "CSO", "ZSO", "7SO", "CHD"})
        m_formatFilterBox->addItem(QLatin1String(format), QLatin1String(format));
    m_regionFilterBox = new QComboBox(this);
    m_regionFilterBox->setObjectName(QStringLiteral("regionFilterBox"));
    m_regionFilterBox->setToolTip(tr("Show the images of one region"));
    // The only fixed entry. updateRegions() fills in the others from the records and relies on
    // this one staying at index 0.
    m_regionFilterBox->addItem(tr("Any region"), QString());
    // Positions count the widgets already in the row: the format box takes place 3, so the region
    // box goes in at 4, right behind it.
    ui->filterLayout->insertWidget(3, m_formatFilterBox);
    ui->filterLayout->insertWidget(4, m_regionFilterBox);

    // The list or a grid of covers: two views of one proxy and one selection.
    m_views = new QStackedWidget(this);
    m_views->setObjectName(QStringLiteral("umdViews"));
    // The item the layout gives back is ours to free.
    const std::unique_ptr<QLayoutItem> replaced(ui->umdListLayout->replaceWidget(ui->umdList, m_views));
    m_views->addWidget(ui->umdList);
    m_grid = new UmdGridView(m_views);
    m_grid->setObjectName(QStringLiteral("umdGrid"));
    m_views->addWidget(m_grid);
    m_gridSlider = m_grid->sizeSlider(this);
    m_gridSlider->setObjectName(QStringLiteral("gridSizeSlider"));
    m_gridSlider->setToolTip(tr("Size of the covers"));
    m_gridSlider->setMaximumWidth(120);
    m_viewToggle = new QToolButton(this);
    m_viewToggle->setObjectName(QStringLiteral("gridToggle"));
    m_viewToggle->setCheckable(true);
    m_viewToggle->setText(tr("Covers"));
    m_viewToggle->setToolTip(tr("Show the collection as a grid of covers (View → Covers)"));
    // The filter row fits a small window: the boxes may show less of their longest choice.
    for (QComboBox *box : {ui->statusFilterBox, m_formatFilterBox, m_regionFilterBox})
        box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("Verified")) + 24);
    ui->filterLayout->addWidget(m_gridSlider);
    ui->filterLayout->addWidget(m_viewToggle);
    // The button drives the switch in both directions: setGridShown() called from elsewhere sets
    // the button first and comes back through this connection.
    connect(m_viewToggle, &QToolButton::toggled, this, &umdWidget::setGridShown);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { showRowMenuAt(m_grid, position); });
    // Enter and a double-click in the grid play, as in the list.
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const Image *image = imageOfIndex(index))
            playImage(*image, QString());
    });
    // The filter sees the key presses of both views, so Enter is handled in one place,
    // eventFilter().
    m_grid->installEventFilter(this);
    ui->umdSplitter->setStretchFactor(0, 1);
    ui->umdSplitter->setStretchFactor(1, 0);
    AppSettings *settings = AppSettings::instance();
    // By filter, not by position: the list grows.
    const int shown = ui->statusFilterBox->findData(settings->value(kShowKey, 0).toInt());
    // findData() gives -1 for a saved filter that is no longer offered; the box then falls back to
    // index 0, "All".
    ui->statusFilterBox->setCurrentIndex(qMax(0, shown));
    m_formatFilterBox->setCurrentIndex(
        qMax(0, m_formatFilterBox->findData(settings->value(kFormatKey).toString())));
    ui->showOfflineBox->setChecked(settings->value(kShowOfflineKey, true).toBool());
    const QByteArray splitter = settings->value(kSplitterKey).toByteArray();
    // Without a saved state, or with one the splitter refuses, the list gets the larger share.
    if (splitter.isEmpty() || !ui->umdSplitter->restoreState(splitter))
        ui->umdSplitter->setSizes({820, 520});

    tableModel = new umdTableModel(this);
    proxyModel = new umdFilterProxy(this);
    proxyModel->setSourceModel(tableModel);
    // The boxes were set before anything was connected to them, so the proxy has to be told the
    // restored choices once by hand. The same goes for the offline, format and region filters
    // below.
    proxyModel->setShow(umdFilterProxy::Show(ui->statusFilterBox->currentData().toInt()));
    proxyModel->setShowOffline(ui->showOfflineBox->isChecked());
    connect(ui->statusFilterBox, &QComboBox::currentIndexChanged, this, [this] {
        proxyModel->setShow(umdFilterProxy::Show(ui->statusFilterBox->currentData().toInt()));
    });
    connect(ui->showOfflineBox, &QCheckBox::toggled, proxyModel, &umdFilterProxy::setShowOffline);
    proxyModel->setFormat(m_formatFilterBox->currentData().toString());
    connect(m_formatFilterBox, &QComboBox::currentIndexChanged, this,
            [this] { proxyModel->setFormat(m_formatFilterBox->currentData().toString()); });
    // The region is kept apart from its box, which at this point lists no region at all. Reading
    // the choice from the box would lose the saved region before the collection has arrived.
    m_wantedRegion = settings->value(kRegionKey).toString();
    proxyModel->setRegion(m_wantedRegion);
    // activated is sent for the user's choices only, unlike currentIndexChanged. Thus a rebuild of
    // the list in updateRegions() cannot overwrite m_wantedRegion.
    connect(m_regionFilterBox, &QComboBox::activated, this, [this] {
        m_wantedRegion = m_regionFilterBox->currentData().toString();
        proxyModel->setRegion(m_wantedRegion);
    });
    // The user's library: play time, last played, favourites and hidden games by content (SHA-1).
    if (GameLauncher *launcher = GameLauncher::instance()) {
        if (UserLibrary *library = launcher->library())
            tableModel->setLibrary(library->readAll());
        // After the one complete read above, the model's copy of the library is kept current
        // record by record through this signal.
        connect(launcher, &GameLauncher::recordChanged, tableModel, &umdTableModel::setLibraryRecord);
    }
    connect(ui->searchBox, &QLineEdit::textChanged, proxyModel, &umdFilterProxy::setSearchText);
    // The details follow their record: a rescan, a rename or a new catalogue that
    // changes it shows at once, and a record that goes takes the details along.
    connect(tableModel, &QAbstractItemModel::dataChanged, this, &umdWidget::followCurrent);
    // Qt calls slots in the order they were connected, and setSourceModel() ran earlier: the proxy
    // has dealt with a change before followCurrent() asks for the current row.
    connect(tableModel, &QAbstractItemModel::rowsRemoved, this, &umdWidget::followCurrent);
    connect(tableModel, &QAbstractItemModel::modelReset, this, &umdWidget::followCurrent);

    // Every row is one line: the view need not measure 10,000 of them to lay them out.
    ui->umdList->setUniformRowHeights(true);
    ui->umdList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->umdList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->umdList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { showRowMenuAt(ui->umdList, position); });
    ui->umdList->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->umdList->header(), &QWidget::customContextMenuRequested, this, &umdWidget::showHeaderMenu);
    connect(ui->umdList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const Image *image = imageOfIndex(index))
            playImage(*image, QString());
    });
    ui->umdList->installEventFilter(this);
    // Drag events go to the widget under the mouse, which is the viewport and not the list. It
    // must both accept drops and have the filter, besides the filter on the list for keys.
    ui->umdList->viewport()->setAcceptDrops(true);
    ui->umdList->viewport()->installEventFilter(this);
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        ui->searchBox->setFocus(Qt::ShortcutFocusReason);
        ui->searchBox->selectAll();
    });

    // The slider belongs to the grid alone. It starts hidden, and setGridShown() below shows it
    // when the grid was the last view used.
    m_gridSlider->setVisible(false);
    if (settings->value(kGridKey, false).toBool())
        setGridShown(true);
    // The panel asks in two ways: by one of the built-in emulators, or by the ID of an entry.
    connect(ui->detailsPanel, &UmdDetailsPanel::launchRequested, this, &umdWidget::launchWith);
    connect(ui->detailsPanel, &UmdDetailsPanel::playRequested, this, [this](const QString &entryId) {
        if (const auto &shown = ui->detailsPanel->shownImage())
            playImage(*shown, entryId);
    });
}

// Defined here because the unique_ptr needs the complete Ui::umdWidget to delete it, and its
// header is included in this file.
umdWidget::~umdWidget() = default;

// Creates the feed on first use, together with the timer that drains the queue, and returns the
// same one afterwards. This widget is the parent of both. m_applyTimer exists only from here on,
// which is enough because what starts it comes from the feed's signals.
CollectionFeed *umdWidget::feed()
{
    if (m_feed)
        return m_feed;
    m_feed = new CollectionFeed(collectionDb().databaseName(), gameDb().databaseName(), this);
    connect(m_feed, &CollectionFeed::loaded, this, &umdWidget::onLoaded);
    // What the scan reports is taken in together once the queue of reports is read:
    // a scan outrunning the window costs one update, not one per batch.
    m_applyTimer = new QTimer(this);
    // Starting a single-shot timer that is already running only restarts it. Many reports in one
    // pass of the event loop therefore end in one call of applyPending().
    m_applyTimer->setSingleShot(true);
    m_applyTimer->setInterval(0);
    connect(m_applyTimer, &QTimer::timeout, this, &umdWidget::applyPending);
    connect(m_feed, &CollectionFeed::imagesFound, this, [this](const QList<Image> &images) {
        queueFound(images, m_pending.size());
        m_applyTimer->start();
    });
    connect(m_feed, &CollectionFeed::imagesGone, this, [this](const QStringList &paths) {
        // Only neighbouring reports of gone paths are merged, so their order against the found
        // ones is kept. Gone A, gone B, found C, gone D become three entries: A with B, then C,
        // then D. Merging across C would be wrong if C and D were the same path.
        if (m_pending.isEmpty() || m_pending.last().kind != Pending::Kind::Gone)
            m_pending.append(Pending{Pending::Kind::Gone, {}, {}, true});
        m_pending.last().gone += paths;
        m_applyTimer->start();
    });
    connect(m_feed, &CollectionFeed::folderChecked, this, &umdWidget::onFolderChecked);
    connect(m_feed, &CollectionFeed::badNames, this, &umdWidget::badNamesFound);
    connect(m_feed, &CollectionFeed::notice, this, &umdWidget::notice);
    connect(m_feed, &CollectionFeed::log, this, &umdWidget::scanLog);
    connect(m_feed, &CollectionFeed::scanStarted, this, [this] { emit scanStarted(); });
    connect(m_feed, &CollectionFeed::scanProgress, this, &umdWidget::scanProgress);
    connect(m_feed, &CollectionFeed::scanFinished, this, [this](bool completed, bool whole) {
        // Only a scan that went through every folder says when the collection was last seen whole.
        if (completed && whole)
            AppSettings::instance()->setValue(kLastScanKey, QDateTime::currentDateTime());
        // Said once its findings are in the table.
        m_finishedScans << completed;
        m_applyTimer->start();
    });
    return m_feed;
}

// Stays true after the feed has stopped, until its reports are in the table and the end of the
// scan has been announced. applyPending() empties m_finishedScans before it emits, so a slot of
// scanFinished no longer finds its own scan listed here.
bool umdWidget::isBusy() const
{
    return (m_feed && m_feed->isBusy()) || !m_pending.isEmpty() || !m_finishedScans.isEmpty();
}

// The load is queued whole, as one entry. applyPending() needs the complete list to tell which
// rows stay, and cuts it into slices only when its turn has come.
void umdWidget::onLoaded(const QList<Image> &images, bool readable)
{
    // In its turn among the reports: what came before it is in the table first.
    m_pending.append(Pending{Pending::Kind::Load, images, {}, readable});
    m_applyTimer->start();
}

// Puts the images into the queue from position `at` on, in slices of kApplySlice. `at` moves along
// with each slice, which keeps them in order: 450 images become slices of 200, 200 and 50 at `at`,
// `at` + 1 and `at` + 2. An empty list adds nothing.
void umdWidget::queueFound(const QList<Image> &images, qsizetype at)
{
    for (qsizetype first = 0; first < images.size(); first += kApplySlice, ++at)
        m_pending.insert(at, Pending{Pending::Kind::Found, images.mid(first, kApplySlice), {}, true});
}

// Takes one round of entries from the queue. While entries are left it starts the timer again and
// returns; the work that looks at every row, and the news that a scan has ended, wait for the
// round that empties the queue. `changed` speaks for the current round only.
void umdWidget::applyPending()
{
    // Changing the model sends signals, and a slot may run the event loop and with it the timer.
    // The inner call can leave at once: the outer one looks at the queue again and starts the
    // timer if something is left.
    if (m_applying)
        return;
    m_applying = true;
    QElapsedTimer round;
    round.start();
    bool changed = false;
    for (int slices = 0; slices < kSlicesPerRound && !m_pending.isEmpty() && round.elapsed() < kApplyBudgetMs;
         ++slices) {
        const Pending next = m_pending.takeFirst();
        switch (next.kind) {
        case Pending::Kind::Load:
            // A first fill empties the table at once (the view then sorts rows as they come);
            // later the rows that stay keep their place and the others go.
            changed = tableModel->retainImages(next.found, next.readable) || changed;
            // Done as soon as the model has its columns and before the slices arrive, so that the
            // view and its sort are ready for them.
            setUpView();
            // The slices go to the front of the queue. Reports that arrived after this load must
            // be applied on top of it, or older cached records would overwrite newer ones.
            if (next.readable)
                queueFound(next.found, 0);
            // Asks for a new summary even if the load changed no row, as with an empty collection.
            m_loadsShown = true;
            break;
        case Pending::Kind::Found:
            // Duplicates are marked once the queue is through.
            if (tableModel->applyFound(next.found, false)) {
                changed = true;
                // A member and not a local, because the slices of one load can be spread over many
                // rounds and only the last one marks the duplicates.
                m_duplicatesToMark = true;
            }
            break;
        case Pending::Kind::Gone:
            // The call stands left of the ||. The other way round, a change made earlier in the
            // round would keep the call from being made.
            changed = tableModel->applyGone(next.gone) || changed;
            break;
        }
    }
    const bool drained = m_pending.isEmpty();
    if (drained && m_duplicatesToMark) {
        m_duplicatesToMark = false;
        tableModel->markDuplicates();
    }
    // Cleared only after markDuplicates(), which changes rows as well.
    m_applying = false;
    if (changed) {
        setUpView();
        sizeColumns();
    }
    if (!drained) {
        // The timer fires once per start, so each unfinished round has to ask for the next.
        // Returning here gives the window its turn in between.
        m_applyTimer->start();
        return;
    }
    // Once the queue is through: it looks at every row.
    if (changed)
        carryOverLibrary();
    if (changed || m_loadsShown || !m_finishedScans.isEmpty())
        updateSummary();
    m_loadsShown = false;
    // The list is emptied before the first signal goes out. A slot that starts another scan or
    // asks isBusy() finds these scans done, and none can be announced twice.
    for (const bool completed : std::exchange(m_finishedScans, {}))
        emit scanFinished(completed);
}

// Hands the library the SHA-1 that belongs to each CRC in the collection, so that records still
// kept by CRC can move to it. The table holds its own copy of the library, so the records under
// the returned keys are read again and passed on. Without a launcher, a library or any CRC records
// there is nothing to do, and the walk over the rows is saved.
void umdWidget::carryOverLibrary()
{
    GameLauncher *launcher = GameLauncher::instance();
    UserLibrary *library = launcher ? launcher->library() : nullptr;
    if (!library || !library->hasCrcRecords())
        return;
    const QStringList changed = library->carryOver(CollectionImages::sha1ByCrc(tableModel->images()));
    for (const QString &key : changed)
        tableModel->setLibraryRecord(key, library->record(key));
}

QList<Image> umdWidget::images() const
{
    return tableModel->images();
}

// The grid choice and the time of the last scan are missing here because they are written the
// moment they change.
void umdWidget::saveViewState() const
{
    AppSettings *settings = AppSettings::instance();
    // Until setUpView() has run, the header has no columns. Saving it then would replace the
    // user's widths, order and sort with an empty state.
    if (m_viewReady)
        settings->setValue(kHeaderKey, ui->umdList->header()->saveState());
    settings->setValue(kSplitterKey, ui->umdSplitter->saveState());
    settings->setValue(kShowKey, ui->statusFilterBox->currentData().toInt());
    settings->setValue(kFormatKey, m_formatFilterBox->currentData().toString());
    // Taken from the member and not from the box, which may not list any region yet.
    settings->setValue(kRegionKey, m_wantedRegion);
    settings->setValue(kShowOfflineKey, ui->showOfflineBox->isChecked());
}

// Brings the feed in line with the settings, then scans. The collection is loaded again only the
// first time or when the folders or the subfolder choice differ from what the feed was last given;
// otherwise the scan works on the rows already shown.
void umdWidget::scanUmds()
{
    const QStringList folders = AppSettings::instance()->umdfolders;
    const bool subfolders = AppSettings::instance()->includeSubfolders;
    CollectionFeed *collection = feed();
    if (!m_loadedOnce || folders != m_feedFolders || subfolders != m_feedSubfolders) {
        // Images of folders that left the settings leave the table; those of new
        // ones show from the cache before the scan reaches them.
        m_loadedOnce = true;
        m_feedFolders = folders;
        m_feedSubfolders = subfolders;
        // A scan still running works on the old folders, so it is stopped before the new ones are
        // set. setFolders() must also come before retainFolders(), which is given the list the
        // feed then reports.
        collection->cancel();
        collection->setFolders(folders, subfolders);
        tableModel->retainFolders(collection->folders(), subfolders);
        collection->load();
    }
    collection->rescan();
}

// Loads the cached collection again without scanning, for example with another catalogue. The
// folders are taken from the settings on the first call only. If they change later, m_feedFolders
// still holds the old ones, and that difference is what makes the next scanUmds() take them over.
void umdWidget::RefreshUmd()
{
    CollectionFeed *collection = feed();
    if (!m_loadedOnce) {
        // Noting the load and its folders here spares scanUmds() a second load of the same
        // collection.
        m_loadedOnce = true;
        m_feedFolders = AppSettings::instance()->umdfolders;
        m_feedSubfolders = AppSettings::instance()->includeSubfolders;
        collection->setFolders(m_feedFolders, m_feedSubfolders);
    }
    // The feed, the panel and the grid each keep the catalogue's file. All three get it before
    // load(), so that none works from the previous one when the records arrive.
    collection->setCatalogueFile(gameDb().databaseName());
    ui->detailsPanel->setCatalogueFile(gameDb().databaseName());
    m_grid->setCatalogueFile(gameDb().databaseName());
    collection->load();
}

// Does not create a feed: as long as none was asked for, there is nothing to look at again.
void umdWidget::lookAgain()
{
    if (m_feed)
        m_feed->lookAgain();
}

// Refreshes only what the panel and the covers show. Changed folders are noticed by scanUmds().
void umdWidget::settingsChanged()
{
    ui->detailsPanel->reload();
    m_grid->reloadCovers();
}

// Records are found by the start of their path. If the folder in the settings is a link, say /psp
// leading to /mnt/psp, both spellings are marked.
void umdWidget::onFolderChecked(const UmdScan::FolderState &state)
{
    tableModel->setFolderOffline(state.canonical, !state.reachable);
    if (state.canonical != state.folder)
        tableModel->setFolderOffline(state.folder, !state.reachable);
    updateSummary();
}

// Both parts walk through every row. applyPending() therefore calls this once the queue is empty
// and not after every round.
void umdWidget::updateSummary()
{
    emit summaryChanged(summaryText());
    updateRegions();
}

// Lists the regions the records have, sorted for the user's language, below the fixed first entry.
// The box is left alone when the list is the same as before.
void umdWidget::updateRegions()
{
    QSet<QString> present;
    for (int row = 0; row < tableModel->rowCount(); ++row) {
        const QString &region = tableModel->imageAt(row)->region;
        if (!region.isEmpty())
            present.insert(region);
    }
    // The chosen region stays in the list even if no image has it at the moment, for instance
    // while its records are still on their way. Otherwise the filter would be active with nothing
    // in the box to show it.
    if (!m_wantedRegion.isEmpty())
        present.insert(m_wantedRegion);
    // A QSet has no order to rely on; sorting also makes the comparison with the listed regions
    // meaningful.
    QStringList regions(present.cbegin(), present.cend());
    std::sort(regions.begin(), regions.end(),
              [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    QStringList listed;
    for (int i = 1; i < m_regionFilterBox->count(); ++i)
        listed << m_regionFilterBox->itemData(i).toString();
    if (listed == regions)
        return;
    // Removing and adding items moves the current index about. None of that is a choice of the
    // user, so the box stays silent meanwhile.
    const QSignalBlocker quiet(m_regionFilterBox);
    while (m_regionFilterBox->count() > 1)
        m_regionFilterBox->removeItem(1);
    for (const QString &region : std::as_const(regions))
        m_regionFilterBox->addItem(QIcon(umdTableModel::flagResource(region)), region, region);
    // Looked up by its data, since regions added or removed before it shift its position.
    m_regionFilterBox->setCurrentIndex(qMax(0, m_regionFilterBox->findData(m_wantedRegion)));
}

// Counts every record of the model, whatever the filters hide. An offline image counts under its
// status too, so the offline number is not part of the sum: three images, two verified and one
// unknown and offline, give "3 images: 2 verified, 0 modified, 1 unknown, 0 damaged · 1 offline".
QString umdWidget::summaryText() const
{
    using CollectionImages::Status;
    // Indexed by status, so CrcCollision must remain the highest value of the enum. A status
    // placed after it would be counted past the end of the array.
    int counts[int(Status::CrcCollision) + 1] = {};
    int offline = 0;
    const int total = tableModel->rowCount();
    for (int row = 0; row < total; ++row) {
        const Image *image = tableModel->imageAt(row);
        ++counts[int(image->status)];
        offline += image->offline ? 1 : 0;
    }
    QString text = total == 1 ? tr("1 image") : tr("%1 images").arg(total);
    text += tr(": %1 verified, %2 modified, %3 unknown, %4 damaged")
                .arg(counts[int(Status::Verified)])
                .arg(counts[int(Status::Modified)])
                .arg(counts[int(Status::Unknown)])
                .arg(counts[int(Status::Damaged)]);
    if (counts[int(Status::CrcCollision)] > 0)
        text += tr(", %1 CRC collisions").arg(counts[int(Status::CrcCollision)]);
    if (offline > 0)
        text += tr(" · %1 offline").arg(offline);
    // Not valid until a scan has gone through every folder; the summary then leaves the date out.
    const QDateTime lastScan = AppSettings::instance()->value(kLastScanKey).toDateTime();
    if (lastScan.isValid())
        text += tr(" · last scan %1").arg(QLocale().toString(lastScan, QLocale::ShortFormat));
    return text;
}

// Takes an index of the proxy or of the table itself. The pointer leads into the model's own
// records, so whoever needs one across a change of the model must copy it, as showRowMenuAt()
// does.
const Image *umdWidget::imageOfIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const QModelIndex source = index.model() == proxyModel ? proxyModel->mapToSource(index) : index;
    return tableModel->imageAt(source.row());
}

// Returns copies in the order of the rows on screen. selectedRows() promises no order, hence the
// sort by proxy row. Before setUpView() there is no selection model, and the result is empty.
QList<Image> umdWidget::selectedImages() const
{
    QList<Image> images;
    if (!selectionModel)
        return images;
    QModelIndexList rows = selectionModel->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : std::as_const(rows)) {
        if (const Image *image = imageOfIndex(index))
            images << *image;
    }
    return images;
}

QStringList umdWidget::selectedPaths() const
{
    QStringList paths;
    for (const Image &image : selectedImages())
        paths << image.path;
    return paths;
}

// Asking the list is enough even while the grid is shown, because both use one selection model and
// so one current index.
const Image *umdWidget::currentImage() const
{
    return imageOfIndex(ui->umdList->currentIndex());
}

// Says whether the file can be used right now, and tells the user why if not. Offline is asked
// first: a file in an unreachable folder would fail the second check as well and be reported as
// moved or deleted.
bool umdWidget::isAtHand(const Image &image)
{
    if (image.offline) {
        QMessageBox box(QMessageBox::Warning, tr("quindle"),
                        tr("%1 is offline: its folder cannot be reached.")
                            .arg(PlainText::line(QFileInfo(image.path).fileName())),
                        QMessageBox::Ok, this);
        // A message box may take text that looks like markup for rich text; a file name has to
        // appear exactly as it is.
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QFileInfo(image.path).absolutePath());
        box.exec();
        return false;
    }
    // The record may be older than the disk: never say "Started" for a file that is not there.
    if (!QFileInfo(image.path).isFile()) {
        QMessageBox box(QMessageBox::Warning, tr("quindle"),
                        tr("%1 is no longer there.").arg(PlainText::line(image.path)), QMessageBox::NoButton,
                        this);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(
            tr("It was moved, renamed or deleted outside quindle. Rescan the UMD folders?"));
        QPushButton *rescan = box.addButton(tr("Rescan"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(rescan);
        box.exec();
        if (box.clickedButton() == rescan)
            scanUmds();
        // False even if a rescan was started: its findings arrive later through the queue, so the
        // launch is given up and not resumed.
        return false;
    }
    return true;
}

void umdWidget::launchWith(Launcher::Emulator emulator)
{
    // The buttons act on the record the details show, which follows the current row.
    const auto &shown = ui->detailsPanel->shownImage();
    if (shown)
        playImage(*shown, Launcher::builtInId(emulator));
}

// Every launch from this widget passes through here, so the check for the file cannot be left out
// by one of them. An empty entryId means that the user named no emulator, and GameLauncher is left
// to choose.
void umdWidget::playImage(const Image &image, const QString &entryId)
{
    if (!isAtHand(image))
        return;
    // Filled with copies, so the launch does not depend on the model keeping the record in place.
    Launcher::LaunchItem item;
    item.path = image.path;
    item.discId = image.discId;
    item.title = image.title;
    item.crc = image.crc32;
    // The content's key and not its path, so that what is recorded for the game holds for every
    // copy. It is empty for an image without a SHA-1.
    item.key = umdTableModel::libraryKey(image);
    GameLauncher::launch(item, entryId, this, Launcher::Browser::Umd);
}

void umdWidget::showRowMenu(const QPoint &position)
{
    showRowMenuAt(ui->umdList, position);
}

// Builds the menu for the row under the mouse. Playing, the fixed emulator, the saves, the folder
// and the duplicates concern the clicked image; favourites, hiding, conversion, sending, renaming
// and copying concern every selected one. `position` is in the coordinates of the view's viewport,
// for indexAt() as well as for opening the menu.
void umdWidget::showRowMenuAt(QAbstractItemView *view, const QPoint &position)
{
    const QModelIndex at = view->indexAt(position);
    const Image *clicked = imageOfIndex(at);
    // A click below the last row gives an invalid index and no menu. It also covers the time
    // before setUpView(), when selectionModel is not set.
    if (!clicked)
        return;
    // A click within a selection of several rows keeps them all; a click outside it selects the
    // clicked row instead. This must happen before selectedImages() is read.
    if (!selectionModel->isRowSelected(at.row(), at.parent()))
        view->setCurrentIndex(at);
    // Copies of the records: the menu acts on what it was opened on, whatever
    // the model does while it is open.
    const Image image = *clicked;
    const QList<Image> selected = selectedImages();
    QStringList paths;
    QStringList crcs, discIds;
    for (const Image &each : selected) {
        paths << each.path;
        // Images without a CRC or disc ID are passed over so that the copied text has no blank
        // lines. These lists can thus be shorter than `paths`.
        if (!each.crc32.isEmpty())
            crcs << each.crc32;
        if (!each.discId.isEmpty())
            discIds << each.discId;
    }

    QMenu menu(this);
    GameLauncher *launcher = GameLauncher::instance();
    QAction *play = menu.addAction(tr("Play"));
    QFont bold = play->font();
    bold.setBold(true);
    play->setFont(bold);
    play->setEnabled(!image.offline);
    connect(play, &QAction::triggered, this, [this, image] { playImage(image, QString()); });
    // Every emulator entry, the five of old among them (when their folders are set).
    const Settings settings = AppSettings::instance()->values();
    QList<Launcher::EmulatorEntry> entries;
    // Without a launcher the entries come straight from the settings, so "Launch with" is still
    // filled; the items that need the user's library are left out.
    if (launcher) {
        entries = launcher->offeredEntries(Launcher::Browser::Umd);
    } else {
        const Launcher::EmulatorList list = AppSettings::instance()->emulatorList();
        entries = list.offeredFor(Launcher::Browser::Umd, settings);
    }
    QMenu *launchWithMenu = menu.addMenu(tr("Launch with"));
    launchWithMenu->setEnabled(!image.offline && !entries.isEmpty());
    for (const Launcher::EmulatorEntry &entry : std::as_const(entries)) {
        const QString id = entry.id;
        connect(launchWithMenu->addAction(entry.name), &QAction::triggered, this,
                [this, image, id] { playImage(image, id); });
    }
    const QString key = umdTableModel::libraryKey(image);
    if (launcher && !key.isEmpty()) {
        // Kept by content: a rename or a conversion keeps the choice.
        const GameRecord record = tableModel->libraryRecord(key);
        QMenu *always = menu.addMenu(tr("Always launch with…"));
        // The group makes the choices exclusive. If the saved emulator is not among the entries
        // offered now, none of them is ticked, not even the default.
        auto *choices = new QActionGroup(always);
        QAction *byDefault = always->addAction(tr("The default emulator"));
        byDefault->setCheckable(true);
        byDefault->setChecked(record.emulatorId.isEmpty());
        choices->addAction(byDefault);
        connect(byDefault, &QAction::triggered, this,
                [this, launcher, key] { launcher->setGameEmulator(key, QString(), this); });
        always->addSeparator();
        for (const Launcher::EmulatorEntry &entry : std::as_const(entries)) {
            QAction *action = always->addAction(entry.name);
            action->setCheckable(true);
            action->setChecked(record.emulatorId == entry.id);
            choices->addAction(action);
            const QString id = entry.id;
            connect(action, &QAction::triggered, this,
                    [this, launcher, key, id] { launcher->setGameEmulator(key, id, this); });
        }
    }
    menu.addSeparator();
    if (launcher) {
        // Favourites and hiding act on every selected game that has a content (hiding one
        // copy hides that content, every copy of it).
        QStringList selectedCrcs;
        bool allFavourite = true, allHidden = true;
        for (const Image &each : selected) {
            const QString eachKey = umdTableModel::libraryKey(each);
            if (eachKey.isEmpty() || selectedCrcs.contains(eachKey))
                continue;
            selectedCrcs << eachKey;
            const GameRecord record = tableModel->libraryRecord(eachKey);
            allFavourite = allFavourite && record.favourite;
            allHidden = allHidden && record.hidden;
        }
        // The action removes only if every selected game is a favourite already. With two
        // favourites out of three it reads "Add to favourites" and sets all three. With no usable
        // key allFavourite is still true from its start, so the list is checked as well. Hiding
        // works the same way.
        QAction *favourite = menu.addAction(
            allFavourite && !selectedCrcs.isEmpty() ? tr("Remove from favourites") : tr("Add to favourites"));
        favourite->setEnabled(!selectedCrcs.isEmpty());
        connect(favourite, &QAction::triggered, this, [this, launcher, selectedCrcs, allFavourite] {
            launcher->setFavourite(selectedCrcs, !allFavourite, this);
        });
        QAction *hide = menu.addAction(allHidden && !selectedCrcs.isEmpty() ? tr("Unhide") : tr("Hide"));
        hide->setEnabled(!selectedCrcs.isEmpty());
        connect(hide, &QAction::triggered, this, [this, launcher, selectedCrcs, allHidden] {
            launcher->setHidden(selectedCrcs, !allHidden, this);
        });
    }
    // On the memory stick the user picks: the PSP, the local folder, an emulator's.
    QMenu *saves = menu.addMenu(tr("Saves of this game"));
    const QString saveId = image.discId.isEmpty() ? image.discDiscId : image.discId;
    // The sources come from a callback that need not be set; without it the submenu is empty and
    // disabled.
    const QList<QPair<int, QString>> sources = m_saveSources ? m_saveSources() : QList<QPair<int, QString>>();
    saves->setEnabled(!saveId.isEmpty() && !sources.isEmpty());
    for (const auto &[source, name] : sources) {
        // A plain copy, since lambdas cannot capture structured bindings before C++20.
        const int which = source;
        connect(saves->addAction(name), &QAction::triggered, this,
                [this, saveId, which] { emit savesRequested(saveId, which); });
    }
    menu.addSeparator();
    const QString folder = QFileInfo(image.path).absolutePath();
    connect(menu.addAction(tr("Open containing folder")), &QAction::triggered, this,
            [this, folder] { openFolder(this, folder); });

    QMenu *convert = menu.addMenu(tr("Convert"));
    // Adds one conversion and gives it those selected files that are reachable and have the
    // fitting suffix, in upper or lower case. With a.iso, B.ISO and c.cso selected, "ISO → CSO"
    // gets two files and "CSO → ISO" one. The list is fixed when the menu is built, and an action
    // without files is disabled.
    const auto addConversion = [&](const QString &text, JobType type, const QString &suffix) {
        QStringList files;
        for (const Image &each : selected) {
            if (!each.offline && QFileInfo(each.path).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
                files << each.path;
        }
        QAction *action = convert->addAction(text);
        action->setEnabled(!files.isEmpty());
        connect(action, &QAction::triggered, this,
                [this, type, files] { emit convertRequested(type, files); });
    };
    addConversion(tr("ISO → CSO"), ConvertIsoToCso, QStringLiteral("iso"));
    addConversion(tr("ISO → ZSO"), ConvertIsoToZso, QStringLiteral("iso"));
    addConversion(tr("ISO → 7SO"), ConvertIsoTo7so, QStringLiteral("iso"));
    addConversion(tr("ISO → CHD"), ConvertIsoToChd, QStringLiteral("iso"));
    convert->addSeparator();
    addConversion(tr("CSO → ISO"), ConvertCsoToIso, QStringLiteral("cso"));
    addConversion(tr("ZSO → ISO"), ConvertZsoToIso, QStringLiteral("zso"));
    addConversion(tr("7SO → ISO"), Convert7soToIso, QStringLiteral("7so"));
    addConversion(tr("CHD → ISO"), ConvertChdToIso, QStringLiteral("chd"));
    // The CHDs among the selected that PPSSPP plays badly.
    QStringList badChds;
    for (const Image &each : selected) {
        // playsBadly holds the reason as text; an empty one means that the image plays well or is
        // no CHD.
        if (!each.offline && !each.playsBadly.isEmpty())
            badChds << each.path;
    }
    QStringList sendable;
    for (const Image &each : selected) {
        if (!each.offline)
            sendable << each.path;
    }
    QAction *send = menu.addAction(tr("Send to PSP…"));
    send->setEnabled(!sendable.isEmpty());
    connect(send, &QAction::triggered, this, [this, sendable] {
        // open() returns at once, so the menu can finish while the dialog is up. The dialog
        // deletes itself when it is closed.
        auto *dialog = new SendToPspDialog(sendable, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    QAction *reencode = menu.addAction(tr("Re-encode for emulators"));
    reencode->setToolTip(tr("A CHD with 2048-byte hunks, the same content, which PPSSPP plays well"));
    reencode->setEnabled(!badChds.isEmpty());
    connect(reencode, &QAction::triggered, this,
            [this, badChds] { emit convertRequested(ReencodeChd, badChds); });
    connect(menu.addAction(tr("Rename…")), &QAction::triggered, this,
            [this, paths] { emit renameRequested(paths); });
    QAction *duplicates = menu.addAction(tr("Clear duplicates…"));
    // Judged by the clicked image alone, as is the request: the receiver gets one path, however
    // many rows are selected.
    duplicates->setEnabled(image.sameContent > 0);
    const QString clickedPath = image.path;
    connect(duplicates, &QAction::triggered, this,
            [this, clickedPath] { emit duplicatesRequested(clickedPath); });
    menu.addSeparator();

    // Copies take every selected row, one value per line.
    const auto addCopy = [&](const QString &text, const QStringList &values) {
        QAction *action = menu.addAction(text);
        action->setEnabled(!values.isEmpty());
        const QString joined = values.join(QLatin1Char('\n'));
        connect(action, &QAction::triggered, this,
                [joined] { QGuiApplication::clipboard()->setText(joined); });
    };
    addCopy(tr("Copy CRC"), crcs);
    addCopy(tr("Copy disc ID"), discIds);
    addCopy(tr("Copy path"), paths);
    // Runs until the menu is closed. Only then do the menu and its submenus, all local to this
    // call, go away.
    menu.exec(view->viewport()->mapToGlobal(position));
}

// Works in two steps when the button does not agree yet: setting it emits toggled, which calls
// this method again, and that inner call does the switching. The outer call must return, or the
// setting would be written and the signal sent twice.
void umdWidget::setGridShown(bool shown)
{
    if (m_viewToggle->isChecked() != shown) {
        m_viewToggle->setChecked(shown); // comes back here
        return;
    }
    m_views->setCurrentWidget(shown ? static_cast<QWidget *>(m_grid) : ui->umdList);
    m_gridSlider->setVisible(shown);
    AppSettings::instance()->setValue(kGridKey, shown);
    emit gridShownChanged(shown);
}

bool umdWidget::isGridShown() const
{
    return m_viewToggle->isChecked();
}

void umdWidget::showHeaderMenu(const QPoint &position)
{
    // Before setUpView() the header has no columns to show or hide.
    if (!m_viewReady)
        return;
    QMenu menu(this);
    QHeaderView *header = ui->umdList->header();
    // Stops before the key columns: they stay hidden and are not offered to the user.
    for (int column = 0; column < umdTableModel::kVisibleColumns; ++column) {
        QAction *action = menu.addAction(tableModel->headerData(column, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(column));
        // The title stays: a table without it says nothing.
        action->setEnabled(column != umdTableModel::TitleColumn);
        // Connected after setChecked(), so that ticking the box for the present state does not
        // already change the column.
        connect(action, &QAction::toggled, this,
                [this, column](bool shown) { ui->umdList->setColumnHidden(column, !shown); });
    }
    menu.exec(header->mapToGlobal(position));
}

bool umdWidget::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == ui->umdList || watched == m_grid) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            const QModelIndex current =
                watched == m_grid ? m_grid->currentIndex() : ui->umdList->currentIndex();
            if (const Image *image = imageOfIndex(current))
                playImage(*image, QString());
            // Taken even when no row is current, so that the view does not act on the key as well.
            return true;
        }
    }
    if (watched == ui->umdList->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // Enter and move events derive from QDropEvent, so one cast serves both. Drags without
            // a folder are not accepted here and go on to the base class.
            auto *drag = static_cast<QDropEvent *>(event);
            if (!droppedFolders(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            // The paths are taken out now because the mime data belongs to the drop and is gone by
            // the time addFolders() runs.
            const QStringList folders = droppedFolders(drop->mimeData());
            if (!folders.isEmpty()) {
                drop->acceptProposedAction();
                // After the drop has ended: a dialog inside it would hold the drag source.
                QMetaObject::invokeMethod(
                    this, [this, folders] { addFolders(folders); }, Qt::QueuedConnection);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QStringList umdWidget::droppedFolders(const QMimeData *data)
{
    QStringList folders;
    if (!data || !data->hasUrls())
        return folders;
    for (const QUrl &url : data->urls()) {
        const QFileInfo info(url.toLocalFile());
        if (url.isLocalFile() && info.isDir())
            folders << QDir::cleanPath(info.absoluteFilePath());
    }
    return folders;
}

// Expects paths in the form droppedFolders() gives. The folders from the settings are brought into
// the same form for the comparison: /games/psp/ in the settings matches a dropped /games/psp, and
// the user is not asked. A folder dropped twice is added once.
void umdWidget::addFolders(const QStringList &folders)
{
    QStringList current = AppSettings::instance()->umdfolders;
    QStringList added;
    for (const QString &folder : folders) {
        bool known = false;
        for (const QString &existing : std::as_const(current))
            known = known || QDir::cleanPath(QFileInfo(existing).absoluteFilePath()) == folder;
        if (!known && !added.contains(folder))
            added << folder;
    }
    if (added.isEmpty())
        return;
    QMessageBox box(QMessageBox::Question, tr("quindle"),
                    tr("Add these folders to the UMD folders and scan them?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(added.join(QLatin1Char('\n')));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    // Saved before the scan, because scanUmds() reads the folders from the settings and recognises
    // the new ones by the difference.
    AppSettings::instance()->setUmdFolders(current + added);
    scanUmds();
}

// Clears the selected rows but not the current one, so the details panel keeps its image.
void umdWidget::clearUmdSelection()
{
    if (selectionModel)
        selectionModel->clearSelection();
}

// Connects the views to the proxy, once, as soon as the model has columns. It is called after
// loads and changes until that is the case, because a saved header state can only be applied to
// columns that exist.
void umdWidget::setUpView()
{
    if (m_viewReady || tableModel->columnCount() == 0)
        return;
    m_viewReady = true;
    // Set before the model so that the view sorts once, ascending by game ID.
    QHeaderView *header = ui->umdList->header();
    header->setSortIndicator(umdTableModel::GameIdColumn, Qt::AscendingOrder);
    ui->umdList->setModel(proxyModel);

    // The user's widths, order, hidden columns and sort, else columns that fit
    // their contents once (from the rows in view and a few hundred more: every
    // row of a large collection would hold up the window).
    header->setSectionsMovable(true);
    header->setResizeContentsPrecision(100);
    const QByteArray state = AppSettings::instance()->value(kHeaderKey).toByteArray();
    // A state saved with another number of columns counts as none. restoreState() may have set its
    // sort by then, so the sort by game ID is set again.
    if (state.isEmpty() || !header->restoreState(state) || header->count() != umdTableModel::ColumnCount) {
        header->setSortIndicator(umdTableModel::GameIdColumn, Qt::AscendingOrder);
        // On a first load there are no rows yet, and the call below does nothing. The flag stays
        // set, and applyPending() tries again after each round that changed something.
        m_columnsToSize = true;
        sizeColumns();
    }
    // Comes after restoreState(), which brings back the resize modes that were saved with it.
    for (int column = 0; column < umdTableModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    // Whatever the restored state says, the key columns are hidden and the title is shown.
    for (int column = umdTableModel::kVisibleColumns; column < umdTableModel::ColumnCount; ++column)
        ui->umdList->setColumnHidden(column, true);
    ui->umdList->setColumnHidden(umdTableModel::TitleColumn, false);
    // Makes the rows follow the header's indicator, whether it was restored or set to the default
    // above.
    ui->umdList->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());

    // Fetched only now because setModel() gives the list a new selection model. The grid receives
    // the same one, which keeps selection and current row alike in both views.
    selectionModel = ui->umdList->selectionModel();
    connect(selectionModel, &QItemSelectionModel::currentChanged, this, &umdWidget::onCurrentChanged);
    m_grid->setModelAndSelection(proxyModel, selectionModel);
    ui->umdList->show();
}

// Fits the columns to their contents a single time; afterwards the widths are the user's. A title
// that needs 500 pixels gets 320, a type that needs 60 keeps 60.
void umdWidget::sizeColumns()
{
    // Sized on the first rows there are: an empty table gives only the headers' widths.
    if (!m_columnsToSize || proxyModel->rowCount() == 0)
        return;
    m_columnsToSize = false;
    QHeaderView *header = ui->umdList->header();
    for (int column = 0; column < umdTableModel::kVisibleColumns; ++column) {
        ui->umdList->resizeColumnToContents(column);
        // Long titles and file names may be cut rather than push the other columns out of view.
        header->resizeSection(column, qMin(header->sectionSize(column), 320));
    }
    // A drive unplugged later adds ", offline": room for it from the start.
    const int offlineStatus = ui->umdList->fontMetrics().horizontalAdvance(tr("Verified, offline")) +
                              ui->umdList->iconSize().width() +
                              3 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 40;
    // Only ever widens. With a text of 110 pixels, an icon of 16 and a margin of 3 the room needed
    // is 110 + 16 + 9 + 40 = 175: a column of 120 grows to that, one of 200 stays.
    if (header->sectionSize(umdTableModel::StatusColumn) < offlineStatus)
        header->resizeSection(umdTableModel::StatusColumn, offlineStatus);
}

// An invalid index, when no row is current any more, passes a null image to the panel.
void umdWidget::onCurrentChanged(const QModelIndex &index)
{
    ui->detailsPanel->showImage(imageOfIndex(index));
}

void umdWidget::followCurrent()
{
    // The model already sends signals during its first fill, when the list has no model and so no
    // current row to follow.
    if (m_viewReady)
        ui->detailsPanel->showImage(currentImage());
}

QString umdWidget::statusDescription(const Image &image)
{
    return UmdDetailsPanel::statusDescription(image);
}
