#include "gui/app/quindle.h"
#include "ui_quindle.h"

#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "gui/app/aboutdialog.h"
#include "gui/app/settingsdialog.h"
#include "gui/catalogue/updatecataloguedialog.h"
#include "gui/collection/renamedialog.h"
#include "gui/collection/umdwidget.h"
#include "gui/common/appsettings.h"
#include "gui/containers/conversioncommands.h"
#include "gui/jobs/progressdialog.h"
#include "gui/launcher/emulatorspage.h"
#include "gui/launcher/gamelauncher.h"
#include "gui/memstick/applicationwidget.h"
#include "gui/memstick/filebrowserwidget.h"
#include "gui/memstick/saveswidget.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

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
    ui->setupUi(this);

    // The store outlives the window: other objects may read it until the process ends.
    AppSettings::instance()->load();

    if (!openDatabases(&m_startupProblem))
        reportLater(m_startupProblem);
    // The user's own data: a file that cannot be used is said, never replaced.
    m_launcher = new GameLauncher(Locations::current().libraryFile, this);
    if (!m_launcher->library()->isOpen())
        reportLater(tr("Play time, favourites and emulator choices are not kept this time: %1")
                        .arg(m_launcher->library()->problem()));
    connect(m_launcher, &GameLauncher::emulatorSettingsRequested, this,
            [this] { openSettings(int(settingsdialog::Page::Emulators)); });

    if (AppSettings::instance()->umdfolders.isEmpty() && start == Start::Interactive)
        runFirstRun();

    m_umd = new umdWidget();
    m_saves = new savesWidget();
    m_applications = new applicationWidget();
    m_demos = new fileBrowserWidget();
    ui->tabWidget->addTab(m_umd, tr("UMD"));
    ui->tabWidget->addTab(m_saves, tr("Saves"));
    ui->tabWidget->addTab(m_applications, tr("Aplications"));
    ui->tabWidget->addTab(m_demos, tr("Demos"));

    ui->tabWidget->setCurrentIndex(AppSettings::instance()->value(kCurrentTabKey, 0).toInt());
    setUpFileMenu();
    connect(m_umd, &umdWidget::summaryChanged, this, [this](const QString &summary) {
        if (!m_summary) {
            m_summary = new QLabel(this);
            statusBar()->addPermanentWidget(m_summary);
        }
        m_summary->setText(summary);
    });
    connect(m_umd, &umdWidget::convertRequested, this, [this](JobType type, const QStringList &files) {
        followConversion(ConversionCommands::convertFiles(this, type, files));
    });
    connect(m_umd, &umdWidget::renameRequested, this, &quindle::openRenameTool);

    if (!AppSettings::instance()->umdfolders.isEmpty())
        m_umd->scanUmds();

    restoreGeometryFromSettings();
    // Over the window, once it is shown.
    if (start == Start::Interactive)
        QTimer::singleShot(0, this, &quindle::offerFoundEmulators);
}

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
    Launcher::EmulatorList list = settings->emulatorList();
    if (EmulatorsPage::offerInto(&list, found, this) > 0)
        settings->setEmulatorList(list);
}

void quindle::setUpFileMenu()
{
    auto *file = new QMenu(tr("File"), this);
    file->setObjectName(QStringLiteral("menuFile"));
    QAction *rescan = file->addAction(tr("Rescan"));
    rescan->setObjectName(QStringLiteral("actionRescan"));
    rescan->setShortcut(QKeySequence::Refresh);
    connect(rescan, &QAction::triggered, m_umd, &umdWidget::scanUmds);
    file->addSeparator();
    QAction *quit = file->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("actionQuit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    menuBar()->insertMenu(ui->menuOptions->menuAction(), file);
}

quindle::~quindle() = default;

void quindle::runFirstRun()
{
    QMessageBox::critical(this, tr("quindle"),
                          tr("No paths for umds have been set.Settings window will open now"),
                          QMessageBox::Ok, QMessageBox::NoButton);
    settingsdialog dialog(this);
    dialog.exec();
}

void quindle::reportLater(const QString &problem)
{
    // Not modal to the program: start-up and the scan go on behind it.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("quindle"), problem, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void quindle::restoreGeometryFromSettings()
{
    const AppSettings *settings = AppSettings::instance();
    const QPoint pos = settings->value(SettingsKeys::windowPos, QPoint(50, 0)).toPoint();
    // Wide enough for every UMD column beside the details, within the screen.
    QSize size = settings->value(SettingsKeys::windowSize, QSize(1360, 800)).toSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size.expandedTo(minimumSizeHint()));
    move(pos);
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
        connect(dialog, &ProgressDialog::finished, this, &QWidget::close,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    if (waiting) {
        event->ignore();
        return;
    }
    AppSettings *settings = AppSettings::instance();
    settings->setValue(SettingsKeys::windowPos, pos());
    settings->setValue(SettingsKeys::windowSize, size());
    settings->setValue(kCurrentTabKey, ui->tabWidget->currentIndex());
    m_umd->saveViewState();
    event->accept();
}

void quindle::followConversion(ProgressDialog *dialog)
{
    if (dialog)
        connect(dialog, &ProgressDialog::requestRefresh, m_umd, &umdWidget::RefreshUmd);
}

void quindle::on_actionConvert_ISO_CSO_triggered()
{
    followConversion(ConversionCommands::convertIsoToCso(this));
}

void quindle::on_actionConvert_CSO_ISO_triggered()
{
    followConversion(ConversionCommands::convertCsoToIso(this));
}

void quindle::on_actionConvert_ISO_7SO_triggered()
{
    followConversion(ConversionCommands::convertIsoTo7so(this));
}

void quindle::on_actionConvert_7SO_ISO_triggered()
{
    followConversion(ConversionCommands::convert7soToIso(this));
}

void quindle::on_actionGeneralSettings_triggered()
{
    openSettings();
}

void quindle::openSettings(int page)
{
    settingsdialog dialog(this);
    dialog.showPage(settingsdialog::Page(page));
    if (dialog.exec() == QDialog::Accepted && dialog.pathsChanged())
        m_umd->scanUmds();
}

void quindle::showSavesOf(const QString &discId, int source)
{
    ui->tabWidget->setCurrentWidget(m_saves);
    m_saves->showSavesOf(discId, source);
}

void quindle::on_actionRename_Tool_triggered()
{
    openRenameTool(QStringList());
}

void quindle::openRenameTool(const QStringList &files)
{
    renamedialog dialog(this);
    if (!files.isEmpty())
        dialog.tickFiles(files);
    m_umd->clearUmdSelection();
    dialog.exec();
    // Renamed files have new paths: the table and the launch path must follow.
    m_umd->RefreshUmd();
}

void quindle::on_actionUpdate_Catalogue_triggered()
{
    UpdateCatalogueDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    CatalogueImport::start(this, dialog.sources(), [this](const QString &summary) {
        // Identification and details follow the new catalogue at once.
        m_umd->RefreshUmd();
        statusBar()->showMessage(tr("Game catalogue updated: %1").arg(summary));
    });
}

void quindle::on_actionAbout_triggered()
{
    AboutDialog dialog(this);
    dialog.exec();
}
