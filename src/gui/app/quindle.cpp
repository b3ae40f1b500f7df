/*
 * Builds the main window and joins its parts: the constructor loads the settings, opens databases
 * and library, fills the tabs, wires their signals and starts the first scan. Work that must not
 * overlap with a scan goes through the collection feed, by gateJob for jobs with a progress dialog
 * and by whenCollectionIdle for other work. Both wait for the feed's idle signal if it is busy,
 * hold the feed while they work, and release it afterwards. Problems met at start are shown in
 * non-modal boxes and kept for the start-up check in main. Closing waits for running jobs, then
 * stores geometry, tab and view state.
 */
#include "gui/app/quindle.h"
#include "ui_quindle.h"

#include "core/collection/collectionfeed.h"
#include "core/common/plaintext.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "core/storage/sqlitefile.h"
#include "gui/app/aboutdialog.h"
#include "gui/app/settingsdialog.h"
#include "gui/catalogue/updatecataloguedialog.h"
#include "gui/collection/renamedialog.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/collection/umdwidget.h"
#include "gui/collector/catalogueview.h"
#include "gui/collector/duplicatesdialog.h"
#include "gui/common/appsettings.h"
#include "gui/containers/conversioncommands.h"
#include "gui/jobs/progressdialog.h"
#include "gui/launcher/emulatorspage.h"
#include "gui/launcher/gamelauncher.h"
#include "gui/memstick/applicationwidget.h"
#include "gui/memstick/filebrowserwidget.h"
#include "gui/memstick/saveswidget.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>

namespace
{
const QString kCurrentTabKey = QStringLiteral("settings/currenttab");
// Set once the emulators found on this machine were offered at start.
const QString kEmulatorsOfferedKey = QStringLiteral("/emulators/offered");
} // namespace

quindle::quindle(QWidget *parent, Start start)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::quindleClass>())
{
    // Also connects the on_ACTION_triggered slots by name, so such a slot must keep the object
    // name of its action in the form.
    ui->setupUi(this);

    // The store outlives the window: other objects may read it until the process ends.
    AppSettings::instance()->load();

    // A failure does not stop the start. The text is kept in the member as well as shown, because
    // main prints it in the start-up check.
    if (!openDatabases(&m_startupProblem, &m_startupNotices))
        reportLater(m_startupProblem);
    for (const QString &notice : std::as_const(m_startupNotices))
        reportLater(notice);
    // The user's own data: a file that cannot be used is said, never replaced.
    m_launcher = new GameLauncher(Locations::current().libraryFile, this);
    const UserLibrary *library = m_launcher->library();
    if (!library->isOpen()) {
        // Said like a catalogue that cannot be read (--startup-check fails on it).
        const QString text = tr("Play time, favourites and emulator choices are not kept this time: %1")
                                 .arg(library->problem());
        // Appended on a new line, so that a database problem noted above is not lost when the
        // library fails too.
        m_startupProblem += (m_startupProblem.isEmpty() ? QString() : QStringLiteral("\n")) + text;
        reportLater(text);
    } else if (library->isReadOnly()) {
        // Like a read-only cache: said once here, and again by each change that cannot be kept.
        const QString text =
            tr("Your library %1 is read-only: play time, favourites, hidden games and emulator "
               "choices are shown but not kept.")
                .arg(QDir::toNativeSeparators(library->fileName()));
        m_startupNotices << text;
        reportLater(text);
    }
    connect(m_launcher, &GameLauncher::emulatorSettingsRequested, this,
            [this] { openSettings(int(settingsdialog::Page::Emulators)); });

    // Modal, so construction waits here until the settings window closes. The folder list is read
    // again further down, before the first scan. An unattended start skips this, as nobody would
    // answer.
    if (AppSettings::instance()->umdfolders.isEmpty() && start == Start::Interactive)
        runFirstRun();

    // Created without a parent; addTab gives each page to the tab widget, which then owns it.
    m_umd = new umdWidget();
    m_saves = new savesWidget();
    m_applications = new applicationWidget();
    m_demos = new fileBrowserWidget();
    ui->tabWidget->addTab(m_umd, tr("UMD"));
    ui->tabWidget->addTab(m_saves, tr("Saves"));
    ui->tabWidget->addTab(m_applications, tr("Aplications"));
    ui->tabWidget->addTab(m_demos, tr("Demos"));

    // Comes after the pages are added, because an index without a page cannot be selected.
    // closeEvent stores the value.
    ui->tabWidget->setCurrentIndex(AppSettings::instance()->value(kCurrentTabKey, 0).toInt());
    // Needs m_umd to exist: the menu actions connect to it and read its grid state.
    setUpFileMenu();
    // The label is made with the first summary and reused by later ones.
    connect(m_umd, &umdWidget::summaryChanged, this, [this](const QString &summary) {
        if (!m_summary) {
            m_summary = new QLabel(this);
            statusBar()->addPermanentWidget(m_summary);
        }
        m_summary->setText(summary);
    });
    // Re-encoding a CHD has its own command, since its output is a CHD again and not another
    // container type.
    connect(m_umd, &umdWidget::convertRequested, this, [this](JobType type, const QStringList &files) {
        if (type == ReencodeChd)
            ConversionCommands::reencodeForEmulators(this, files);
        else
            ConversionCommands::convertFiles(this, type, files);
    });
    // Connected by hand, since fixAllChds does not follow the naming that setupUi connects by
    // itself.
    connect(ui->actionFix_all_CHDs, &QAction::triggered, this, &quindle::fixAllChds);
    connect(m_umd, &umdWidget::renameRequested, this, &quindle::openRenameTool);
    // Passes a function, not a list, so the UMD tab gets the sources as they are at the time it
    // asks.
    m_umd->setSaveSources([this] { return m_saves->sources(); });
    connect(m_umd, &umdWidget::savesRequested, this, &quindle::showSavesOf);
    connect(m_umd, &umdWidget::duplicatesRequested, this, &quindle::openDuplicates);
    connect(m_umd, &umdWidget::badNamesFound, this, &quindle::showBadNames);
    // Notices and log lines name files and games: shown as plain text.
    connect(m_umd, &umdWidget::notice, this,
            [this](const QString &text) { statusBar()->showMessage(PlainText::line(text)); });
    connect(m_umd, &umdWidget::scanLog, this, [this](const QString &line) {
        // Kept for File → Scan log; the newest shows for a moment.
        m_scanLog << PlainText::line(line);
        if (m_scanLog.size() > 1000)
            m_scanLog.removeFirst();
        statusBar()->showMessage(m_scanLog.last(), 10000);
    });
    setUpScanStatus();
    // Set for the whole ProgressDialog class, so a job started from another dialog also goes
    // through gateJob before it touches files.
    ProgressDialog::setGate(
        [this](ProgressDialog *dialog, const std::function<void()> &start) { gateJob(dialog, start); });

    // The cached collection shows at once; the folders are scanned behind it.
    if (!AppSettings::instance()->umdfolders.isEmpty())
        m_umd->scanUmds();
    // Runs after the first scan was requested; recovery from damage therefore waits until the feed
    // is idle.
    checkCacheInBackground();

    restoreGeometryFromSettings();
    // Over the window, once it is shown.
    if (start == Start::Interactive)
        QTimer::singleShot(0, this, &quindle::offerFoundEmulators);
}

// Offers the emulators detected on this machine, unless that was done before or the user already
// has entries. When none is found the flag stays unset, so the next start looks again.
void quindle::offerFoundEmulators()
{
    AppSettings *settings = AppSettings::instance();
    if (settings->value(kEmulatorsOfferedKey, false).toBool() || settings->emulatorList().hasUserEntries())
        return;
    const QList<Launcher::DetectedEmulator> found = EmulatorsPage::detect();
    if (found.isEmpty())
        return;
    // Asked once, whatever the answer: Settings → Emulators → Find emulators asks again.
    settings->setValue(kEmulatorsOfferedKey, true);
    // Works on a copy, which is written back only if at least one emulator was taken over.
    Launcher::EmulatorList list = settings->emulatorList();
    if (EmulatorsPage::offerInto(&list, found, this) > 0)
        settings->setEmulatorList(list);
}

// Builds the label and Cancel button that show only during a scan: scanStarted reveals them,
// scanProgress updates the text and scanFinished hides them, whether the scan completed or was
// cancelled.
void quindle::setUpScanStatus()
{
    m_scanStatus = new QLabel(this);
    m_scanStatus->setObjectName(QStringLiteral("scanStatusLabel"));
    m_scanCancel = new QToolButton(this);
    m_scanCancel->setObjectName(QStringLiteral("scanCancelButton"));
    m_scanCancel->setText(tr("Cancel"));
    m_scanCancel->setToolTip(tr("Stop the scan; what it found so far stays"));
    statusBar()->addPermanentWidget(m_scanStatus);
    statusBar()->addPermanentWidget(m_scanCancel);
    m_scanStatus->hide();
    m_scanCancel->hide();
    connect(m_scanCancel, &QToolButton::clicked, this, [this] { m_umd->feed()->cancel(); });
    connect(m_umd, &umdWidget::scanStarted, this, [this] {
        m_scanStatus->setText(tr("Scanning the UMD folders..."));
        m_scanStatus->show();
        m_scanCancel->show();
    });
    connect(
        m_umd, &umdWidget::scanProgress, this, [this](int done, int total, qint64 bytes, qint64 bytesTotal) {
            const QLocale locale;
            QString text = tr("Scanning: %1 of %2 files").arg(locale.toString(done), locale.toString(total));
            // Without a byte total there is no percentage, which also avoids a division by zero.
            // The division drops the fraction: 1500 of 4000 bytes gives 37.
            if (bytesTotal > 0)
                text += QStringLiteral(" (%1%)").arg(int(bytes * 100 / bytesTotal));
            m_scanStatus->setText(text);
        });
    connect(m_umd, &umdWidget::scanFinished, this, [this](bool completed) {
        m_scanStatus->hide();
        m_scanCancel->hide();
        if (!completed)
            statusBar()->showMessage(tr("Scan cancelled: the images found so far are listed; F5 scans again"),
                                     10000);
    });
}

// Checks the cache file on a worker thread and, if damage is found, returns to the window's thread
// to recover it, reopen the cache and scan again. Without an open cache there is nothing to check.
void quindle::checkCacheInBackground()
{
    const QSqlDatabase cache = collectionDb();
    if (!cache.isValid() || !cache.isOpen())
        return;
    // Only the file name goes to the thread, because a Qt SQL connection may be used only in the
    // thread that created it.
    const QString file = SqliteFile::fileOf(cache);
    // SQLite says when it meets damage; this reads every page so that damage
    // nothing has touched yet is found too, without holding up the window.
    QThread *thread = QThread::create([this, file] {
        const QString damage = checkCacheIntegrity(file);
        if (damage.isEmpty())
            return;
        // Called from the worker, this posts the lambda to the window's thread, where widgets and
        // the shared connection may be used.
        QMetaObject::invokeMethod(this, [this, damage] {
            // The cache must not be replaced while a scan writes to it, so recovery waits for the
            // feed and holds it.
            whenCollectionIdle(tr("setting the damaged cache aside"), [this, damage] {
                QString notice;
                const bool recovered = recoverDamagedCache(&notice);
                // When recovery leaves no notice of its own, the damage that was found is reported
                // instead.
                reportLater(notice.isEmpty() ? damage : notice);
                if (!recovered)
                    return;
                m_umd->feed()->reopenCache();
                // Queued, because this still runs between hold and release in whenCollectionIdle;
                // the scan starts from the event loop, after the feed has been released.
                QMetaObject::invokeMethod(m_umd, &umdWidget::scanUmds, Qt::QueuedConnection);
            });
        });
    });
    thread->setObjectName(QStringLiteral("cache check"));
    thread->setParent(this);
    // The thread object deletes itself once its work is done, so no pointer to it is kept.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
}

void quindle::showScanLog()
{
    QMessageBox box(QMessageBox::Information, tr("quindle"),
                    m_scanLog.isEmpty() ? tr("The scans of the UMD folders said nothing.")
                                        : tr("What the scans of the UMD folders said:"),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("scanLogBox"));
    box.setTextFormat(Qt::PlainText);
    // The lines go into the detailed text, which the user can unfold, so up to 1000 of them do not
    // stretch the box.
    box.setDetailedText(m_scanLog.join(QLatin1Char('\n')));
    box.exec();
}

// Lets a job start only when no scan is running, and keeps scans away until it has finished.
// Afterwards the files it may have changed are looked at one by one, without a full scan.
void quindle::gateJob(ProgressDialog *dialog, const std::function<void()> &start)
{
    // The dialog may be deleted while the job waits for the scan; the guarded pointer is then
    // null, where a plain one would dangle.
    QPointer<ProgressDialog> guard(dialog);
    CollectionFeed *feed = m_umd->feed();
    auto begin = [this, guard, start, feed] {
        // A dialog that was closed or hidden during the wait means the job is no longer wanted.
        // This returns before hold, so there is nothing to release.
        if (!guard || !guard->isVisible())
            return;
        feed->hold();
        // Copied now, so the finished handler does not have to ask the dialog, which may be on its
        // way out.
        const Job job = guard->job();
        connect(guard, &ProgressDialog::finished, this, [this, feed, job] {
            // Comes before scanFiles below, which needs the feed free again.
            feed->release();
            // The outputs (and sources that went to the trash) are looked at where they are.
            QStringList touched;
            // A catalogue import writes no images, so its list of files to look at stays empty.
            if (job.type != ImportCatalogue) {
                const QString extension = jobOutputExtension(job.type);
                for (const QString &file : job.files) {
                    touched << conversionOutputPath(file, job.outDir, extension);
                    // The source is looked at too, since it may have left its folder during the
                    // job.
                    touched << QFileInfo(file).absoluteFilePath();
                }
                QStringList listed;
                // Keeps paths inside the listed folders, plus those that already have a row. An
                // output written to some other folder is thus not added to the collection.
                for (const QString &path : std::as_const(touched)) {
                    if (UmdScan::isListedIn(path, feed->folders(), feed->includesSubfolders()) ||
                        m_umd->model()->rowOfPath(path) >= 0)
                        listed << path;
                }
                feed->scanFiles(listed);
            }
        });
        start();
    };
    if (!feed->isBusy()) {
        begin();
        return;
    }
    dialog->showWaiting(tr("Waiting for the scan of the UMD folders to finish..."));
    // Lives on the heap because the lambda needs the handle of its own connection, which is known
    // only after connect returns.
    auto *connection = new QMetaObject::Connection;
    *connection = connect(feed, &CollectionFeed::idle, this, [connection, begin] {
        // Disconnected before the job begins, so the next idle signal does not start the same job
        // again.
        QObject::disconnect(*connection);
        delete connection;
        begin();
    });
}

// Runs work at once if the feed is free, otherwise on its next idle signal. The feed stays held
// until work returns, so a modal dialog run inside it keeps scans away until it is closed. The
// text in what completes the waiting message, as in "before renaming...".
void quindle::whenCollectionIdle(const QString &what, const std::function<void()> &work)
{
    CollectionFeed *feed = m_umd->feed();
    const auto run = [feed, work] {
        feed->hold();
        work();
        feed->release();
    };
    if (!feed->isBusy()) {
        run();
        return;
    }
    statusBar()->showMessage(tr("Waiting for the scan of the UMD folders to finish before %1...").arg(what));
    auto *connection = new QMetaObject::Connection;
    *connection = connect(feed, &CollectionFeed::idle, this, [this, connection, run] {
        // One use only, as in gateJob: a later idle signal must not repeat the work.
        QObject::disconnect(*connection);
        delete connection;
        statusBar()->clearMessage();
        run();
    });
}

// Warns about each name once per run of the program: after a, b was shown, a scan that reports b,
// c brings up a box with c alone.
void quindle::showBadNames(const QStringList &names)
{
    QStringList fresh;
    for (const QString &name : names) {
        if (!m_badNamesShown.contains(name))
            fresh << name;
    }
    if (fresh.isEmpty())
        return;
    // Remembered before the box is shown, so another scan finishing while it is open does not list
    // the same names again.
    m_badNamesShown << fresh;
    // Not modal: the collection goes on showing and scanning behind it.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("quindle"),
                                tr("Rename these files: their names are not valid UTF-8, so quindle cannot "
                                   "handle them."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("badNamesBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(fresh.join(QLatin1Char('\n')));
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Looks at the folders again when the window becomes active, but not more than once in 30 seconds.
void quindle::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    // Network folders send no change events, and an unplugged drive may be back.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A skipped activation does not restart the interval: after a look at 0 s, coming back at 10 s
    // does nothing and coming back at 35 s looks again.
    if (now - m_lastLookAgain < 30000)
        return;
    m_lastLookAgain = now;
    m_umd->lookAgain();
}

// Builds the File and View menus in code. Each is inserted directly before Options, File first,
// which gives the order File, View, Options.
void quindle::setUpFileMenu()
{
    auto *file = new QMenu(tr("File"), this);
    file->setObjectName(QStringLiteral("menuFile"));
    QAction *rescan = file->addAction(tr("Rescan"));
    rescan->setObjectName(QStringLiteral("actionRescan"));
    rescan->setShortcut(QKeySequence::Refresh);
    connect(rescan, &QAction::triggered, m_umd, &umdWidget::scanUmds);
    QAction *log = file->addAction(tr("Scan log…"));
    log->setObjectName(QStringLiteral("actionScanLog"));
    connect(log, &QAction::triggered, this, &quindle::showScanLog);
    file->addSeparator();
    QAction *quit = file->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("actionQuit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Goes through closeEvent like the window's own close button, so running jobs are cancelled
    // and the view state is saved.
    connect(quit, &QAction::triggered, this, &QWidget::close);
    menuBar()->insertMenu(ui->menuOptions->menuAction(), file);

    auto *view = new QMenu(tr("View"), this);
    view->setObjectName(QStringLiteral("menuView"));
    m_viewMenu = view;
    QAction *covers = view->addAction(tr("Covers"));
    covers->setObjectName(QStringLiteral("actionCovers"));
    covers->setCheckable(true);
    // Set before toggled is connected, so the starting state is not sent back to the tab as a
    // change.
    covers->setChecked(m_umd->isGridShown());
    covers->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    connect(covers, &QAction::toggled, m_umd, &umdWidget::setGridShown);
    // The action and the tab follow each other. This does not loop, because setChecked emits
    // toggled only when the state really changes.
    connect(m_umd, &umdWidget::gridShownChanged, covers, &QAction::setChecked);
    view->addSeparator();
    QAction *catalogue = view->addAction(tr("Catalogue: have and missing…"));
    catalogue->setObjectName(QStringLiteral("actionCatalogueView"));
    connect(catalogue, &QAction::triggered, this, &quindle::showCatalogueView);
    QAction *duplicates = view->addAction(tr("Clear duplicates…"));
    duplicates->setObjectName(QStringLiteral("actionClearDuplicates"));
    // The empty path means that no group is picked in advance.
    connect(duplicates, &QAction::triggered, this, [this] { openDuplicates(QString()); });
    menuBar()->insertMenu(ui->menuOptions->menuAction(), view);
}

void quindle::showCatalogueView()
{
    // One catalogue window at a time: asking again brings the open one to the front.
    if (m_catalogueView) {
        m_catalogueView->raise();
        m_catalogueView->activateWindow();
        return;
    }
    auto *dialog = new CatalogueDialog(gameDb().databaseName(), m_umd->images(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_catalogueView = dialog;
    // Its counts per region in the status bar while it is open; it follows the collection.
    connect(dialog->view(), &CatalogueView::countsChanged, this,
            [this](const QString &counts) { statusBar()->showMessage(PlainText::line(counts)); });
    // The dialog is the context object, so this connection ends when the dialog is deleted.
    connect(m_umd, &umdWidget::summaryChanged, dialog,
            [this, dialog] { dialog->view()->setCollection(m_umd->images()); });
    dialog->show();
}

// Opens the duplicates dialog once the collection is idle, at the group of path if one is given.
// The image list is read inside the callback, so it includes what the awaited scan found.
void quindle::openDuplicates(const QString &path)
{
    whenCollectionIdle(tr("clearing duplicates"), [this, path] {
        DuplicatesDialog dialog(m_umd->images(), this);
        if (!path.isEmpty())
            dialog.showGroupOf(path);
        // The model hears of trashed files while the dialog is still open, so their rows do not
        // wait for a rescan.
        connect(&dialog, &DuplicatesDialog::filesTrashed, this,
                [this](const QStringList &paths) { m_umd->model()->applyGone(paths); });
        dialog.exec();
    });
}

// Defined here because deleting the form through its unique_ptr needs the complete type from
// ui_quindle.h.
quindle::~quindle() = default;

// Tells the user that no folders are set and opens the settings. The dialog's result is not looked
// at: the start goes on without folders if it is cancelled.
void quindle::runFirstRun()
{
    QMessageBox::critical(this, tr("quindle"),
                          tr("No paths for umds have been set.Settings window will open now"),
                          QMessageBox::Ok, QMessageBox::NoButton);
    settingsdialog dialog(this);
    dialog.exec();
}

void quindle::comeForward(const QStringList &arguments)
{
    Q_UNUSED(arguments);
    // Clears only the minimized bit, so a maximized window comes back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// Shows a problem in a box that deletes itself when closed, and returns at once. That lets the
// constructor report several problems without stopping for an answer to each.
void quindle::reportLater(const QString &problem)
{
    // Not modal to the program: start-up and the scan go on behind it.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("quindle"), problem, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

// Restores the stored frame, or failing that the older position and size keys, and then fits the
// result to the primary screen: first the size, then the position.
void quindle::restoreGeometryFromSettings()
{
    const AppSettings *settings = AppSettings::instance();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1360, 800);
    // The frame as the window manager draws it is part of what restoreGeometry puts
    // back, so a window no longer creeps by its title bar at every start.
    const QByteArray geometry = settings->value(SettingsKeys::windowGeometry).toByteArray();
    // Also taken when Qt rejects the stored bytes, not only when there are none.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // Wide enough for every UMD column beside the details, within the screen.
        const QPoint pos = settings->value(SettingsKeys::windowPos, QPoint(50, 0)).toPoint();
        const QSize size = settings->value(SettingsKeys::windowSize, QSize(1360, 800)).toSize();
        // With 1280 x 720 available, the default 1360 x 800 shrinks to 1280 x 720, unless the
        // layout's minimum is larger.
        resize(size.boundedTo(available.size()).expandedTo(minimumSizeHint()));
        move(pos);
    }
    // Whatever was stored (another screen, another scale): on this screen, at most its size.
    QRect frame = frameGeometry();
    // What the title bar and borders add to the window. It is taken off the available size, so
    // that the whole frame fits and not just the contents.
    const QSize margins = frame.size() - size();
    // Never smaller than the layout needs, even on a screen smaller than that.
    QSize inner = size().boundedTo(available.size() - margins).expandedTo(minimumSizeHint());
    if (inner != size())
        resize(inner);
    // Read again, since the resize may have changed the frame that the position is worked out
    // from.
    frame = frameGeometry();
    QPoint topLeft = frame.topLeft();
    // QRect's right is the last column inside, hence the + 1: on columns 0 to 1919 a frame 1400
    // wide may start at 520 at most, so a stored 1000 becomes 520. The qMax keeps the upper bound
    // from falling below the lower one when the frame is wider than the screen.
    topLeft.setX(
        qBound(available.left(), topLeft.x(), qMax(available.left(), available.right() - frame.width() + 1)));
    // The same for the height: a frame 900 high on rows 0 to 799 would give -100, which qMax
    // raises to 0, so the title bar stays in reach.
    topLeft.setY(
        qBound(available.top(), topLeft.y(), qMax(available.top(), available.bottom() - frame.height() + 1)));
    if (topLeft != frame.topLeft())
        move(topLeft);
}

void quindle::closeEvent(QCloseEvent *event)
{
    // A running job is cancelled first; the window closes once it has stopped,
    // instead of leaving a process without a window behind.
    bool waiting = false;
    for (ProgressDialog *dialog : findChildren<ProgressDialog *>()) {
        if (!dialog->isRunning())
            continue;
        waiting = true;
        dialog->cancelForClose();
        // Queued, so the other handlers of finished run before the window tries to close; unique,
        // so repeated close attempts do not pile up. With two jobs, the first to finish triggers a
        // close that is ignored again until the second has stopped.
        connect(dialog, &ProgressDialog::finished, this, &QWidget::close,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    if (waiting) {
        event->ignore();
        return;
    }
    // Reached only when no job is running, so an ignored close stores nothing.
    AppSettings *settings = AppSettings::instance();
    settings->setValue(SettingsKeys::windowGeometry, saveGeometry());
    // The older keys too, for an earlier version started on the same settings.
    settings->setValue(SettingsKeys::windowPos, pos());
    settings->setValue(SettingsKeys::windowSize, size());
    settings->setValue(kCurrentTabKey, ui->tabWidget->currentIndex());
    m_umd->saveViewState();
    event->accept();
}

void quindle::on_actionConvert_ISO_CSO_triggered()
{
    ConversionCommands::convertIsoToCso(this);
}

void quindle::on_actionConvert_CSO_ISO_triggered()
{
    ConversionCommands::convertCsoToIso(this);
}

void quindle::on_actionConvert_ISO_7SO_triggered()
{
    ConversionCommands::convertIsoTo7so(this);
}

void quindle::on_actionConvert_7SO_ISO_triggered()
{
    ConversionCommands::convert7soToIso(this);
}

void quindle::on_actionConvert_ISO_ZSO_triggered()
{
    ConversionCommands::convertIsoToZso(this);
}

void quindle::on_actionConvert_ZSO_ISO_triggered()
{
    ConversionCommands::convertZsoToIso(this);
}

void quindle::on_actionConvert_ISO_CHD_triggered()
{
    ConversionCommands::convertIsoToChd(this);
}

void quindle::on_actionConvert_CHD_ISO_triggered()
{
    ConversionCommands::convertChdToIso(this);
}

// Collects the CHD images to re-encode from the collection's records, not from the disk. The
// suffix is compared without regard to case, so GAME.CHD counts, and images marked offline are
// left out because their files cannot be read now.
void quindle::fixAllChds()
{
    // Those marked as playing badly, and those not read yet (the job leaves what plays well).
    QStringList chds;
    for (const CollectionImages::Image &image : m_umd->images()) {
        const bool chd =
            QFileInfo(image.path).suffix().compare(QLatin1String("chd"), Qt::CaseInsensitive) == 0;
        if (chd && !image.offline && (!image.scanned || !image.playsBadly.isEmpty()))
            chds << image.path;
    }
    ConversionCommands::reencodeForEmulators(this, chds);
}

void quindle::on_actionGeneralSettings_triggered()
{
    openSettings();
}

// Opens the settings at the given page and applies the result. A cancelled dialog changes nothing
// here; an accepted one starts a rescan only if the folders changed, since other settings do not
// affect which images are listed.
void quindle::openSettings(int page)
{
    settingsdialog dialog(this);
    dialog.showPage(settingsdialog::Page(page));
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.pathsChanged())
        m_umd->scanUmds();
    // The thumbnails folder may have changed: the details read their pictures again.
    m_umd->settingsChanged();
}

// Brings the saves tab to the front before asking it for the saves, so the user sees the result of
// a request made on the UMD tab.
void quindle::showSavesOf(const QString &discId, int source)
{
    ui->tabWidget->setCurrentWidget(m_saves);
    m_saves->showSavesOf(discId, source);
}

void quindle::on_actionRename_Tool_triggered()
{
    // An empty list opens the tool with no files ticked in advance.
    openRenameTool(QStringList());
}

// Runs the rename tool while the feed is held, so no scan sees files halfway through a rename.
void quindle::openRenameTool(const QStringList &files)
{
    whenCollectionIdle(tr("renaming"), [this, files] {
        // The tool lists exactly what the table lists, sub-folders included.
        renamedialog dialog(m_umd->images(), this);
        if (!files.isEmpty())
            dialog.tickFiles(files);
        // The renames are applied however the dialog was closed, because files already renamed
        // stay so. This happens before the feed is released, so the model has the new paths when
        // scanning resumes.
        dialog.exec();
        // Renamed records move with their files; the details follow them.
        for (const auto &[from, to] : dialog.renamed())
            m_umd->model()->renamePath(from, to);
    });
}

void quindle::on_actionUpdate_Catalogue_triggered()
{
    UpdateCatalogueDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Returns before the summary is there: the lambda runs when the import reports it, so the view
    // is refreshed from the new catalogue and not the old one.
    CatalogueImport::start(this, dialog.sources(), [this](const QString &summary) {
        // Identification and details follow the new catalogue at once.
        m_umd->RefreshUmd();
        m_umd->settingsChanged();
        statusBar()->showMessage(tr("Game catalogue updated: %1").arg(summary));
    });
}

void quindle::on_actionAbout_triggered()
{
    AboutDialog dialog(this);
    dialog.exec();
}
