#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <QStringList>
#include <memory>

class AppSettings;
class GameLauncher;
class QDialog;
class QLabel;
class QMenu;
class QToolButton;
class ProgressDialog;
class umdWidget;
class savesWidget;
class applicationWidget;
class fileBrowserWidget;

namespace Ui
{
class quindleClass;
}

// The main window; its constructor is the program's start-up sequence.
class quindle : public QMainWindow
{
    Q_OBJECT

public:
    // Unattended asks nothing at start (no first-run question), for a check
    // that the program starts where it is installed.
    enum class Start { Interactive, Unattended };

    explicit quindle(QWidget *parent = nullptr, Start start = Start::Interactive);
    ~quindle() override;

    umdWidget *umdTab() const { return m_umd; }
    savesWidget *savesTab() const { return m_saves; }
    applicationWidget *applicationsTab() const { return m_applications; }
    fileBrowserWidget *demosTab() const { return m_demos; }
    // Why a database could not be opened at start; empty when both opened.
    QString startupProblem() const { return m_startupProblem; }
    // What start-up told the user although it went on (a damaged cache moved aside, ...).
    QStringList startupNotices() const { return m_startupNotices; }
    GameLauncher *gameLauncher() const { return m_launcher; }

public slots:
    // Options → Settings on that page; a changed UMD folder list rescans.
    void openSettings(int page = 0);
    // Tools → Compression Tool → Fix all CHDs for emulators: the CHDs of the
    // collection that play badly in emulators go to one re-encode job.
    void fixAllChds();
    // The "Saves" tab filtered to one game's saves on a memory-stick source.
    void showSavesOf(const QString &discId, int source);
    // View → the catalogue's dumps the collection has and misses (a window of its own).
    void showCatalogueView();
    // The duplicates of the collection, with the group of `path` shown first (empty: the first).
    void openDuplicates(const QString &path);
    // Another start of the program on the same data folder: the window comes to the front
    // (it takes no arguments of its own; they are handed over all the same).
    void comeForward(const QStringList &arguments);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void on_actionConvert_ISO_CSO_triggered();
    void on_actionConvert_CSO_ISO_triggered();
    void on_actionConvert_ISO_7SO_triggered();
    void on_actionConvert_7SO_ISO_triggered();
    void on_actionConvert_ISO_ZSO_triggered();
    void on_actionConvert_ZSO_ISO_triggered();
    void on_actionConvert_ISO_CHD_triggered();
    void on_actionConvert_CHD_ISO_triggered();
    void on_actionGeneralSettings_triggered();
    void on_actionRename_Tool_triggered();
    void on_actionUpdate_Catalogue_triggered();
    void on_actionAbout_triggered();

private:
    QMenu *m_viewMenu = nullptr;
    QPointer<QDialog> m_catalogueView;
    void runFirstRun();
    // Once, while the user has no emulator of their own: offers what is found.
    void offerFoundEmulators();
    void reportLater(const QString &problem);
    void restoreGeometryFromSettings();
    // Jobs wait for the background scan and hold it off while they run; what
    // they wrote and moved is then looked at file by file.
    void gateJob(ProgressDialog *dialog, const std::function<void()> &start);
    // Runs `work` once the collection is not being scanned, holding scans off meanwhile.
    void whenCollectionIdle(const QString &what, const std::function<void()> &work);
    void setUpScanStatus();
    // The whole cache file is read for damage on a thread of its own, after start-up.
    void checkCacheInBackground();
    void showScanLog();
    void showBadNames(const QStringList &names);
    void setUpFileMenu();
    // The rename tool, with these files ticked (none: as the user leaves it).
    void openRenameTool(const QStringList &files);

    std::unique_ptr<Ui::quindleClass> ui;
    umdWidget *m_umd = nullptr;
    savesWidget *m_saves = nullptr;
    applicationWidget *m_applications = nullptr;
    fileBrowserWidget *m_demos = nullptr;
    QLabel *m_summary = nullptr;    // what the collection holds, in the status bar
    QLabel *m_scanStatus = nullptr; // the background scan's progress
    QToolButton *m_scanCancel = nullptr;
    QStringList m_badNamesShown;
    QStringList m_scanLog; // what the background scans said, newest last
    qint64 m_lastLookAgain = 0;
    GameLauncher *m_launcher = nullptr;
    QString m_startupProblem;
    QStringList m_startupNotices;
};
