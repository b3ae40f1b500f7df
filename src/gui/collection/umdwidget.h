#pragma once

#include "core/collection/collectionimages.h"
#include "core/jobs/job.h"
#include "core/launcher/launcher.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class CollectionFeed;
class QAbstractItemView;
class QComboBox;
class QSlider;
class QStackedWidget;
class QToolButton;
class UmdGridView;
class QTimer;
class QItemSelectionModel;
class QMimeData;
class UmdDetailsPanel;
class umdFilterProxy;
class umdTableModel;

namespace UmdScan
{
struct FolderState;
}

namespace Ui
{
class umdWidget;
}

// The "UMD" tab: the collection — every image of the UMD folders, identified as
// far as it can be — and the details of the current one. The collection is one
// model (umdTableModel) fed by a CollectionFeed: the cached images show at once,
// a rescan runs in the background and updates rows in place, and the folders are
// watched for changes. Every action takes the model's record of the row it was
// asked on.
class umdWidget : public QWidget
{
    Q_OBJECT

public:
    explicit umdWidget(QWidget *parent = nullptr);
    ~umdWidget() override;

    // Shows the cached collection of the UMD folders (when they changed, or at
    // first) and rescans them in the background.
    void scanUmds();
    void clearUmdSelection();

    // "Verified — matches the dump '…'" and the like, for the details panel.
    static QString statusDescription(const CollectionImages::Image &image);
    // "15 images: 7 verified, 2 modified, 5 unknown, 1 damaged · 3 offline · last scan …"
    QString summaryText() const;
    // Column widths, order, visibility and sort, the divider and the "Show" choices into "quindle.ini".
    void saveViewState() const;
    // The records of the selected rows, in view order.
    QList<CollectionImages::Image> selectedImages() const;
    QStringList selectedPaths() const;
    // The record of the current row; nullptr when there is none.
    const CollectionImages::Image *currentImage() const;

    umdTableModel *model() const { return tableModel; }
    // The grid of covers instead of the list (remembered).
    void setGridShown(bool shown);
    bool isGridShown() const;
    // Where "Saves of this game" may look: memory-stick sources as (index, name).
    void setSaveSources(std::function<QList<QPair<int, QString>>()> sources) { m_saveSources = std::move(sources); }
    CollectionFeed *feed();
    // True while the feed loads or scans (tests wait for it).
    bool isBusy() const;
    // The records the collection holds, for the rename tool: every image it lists.
    QList<CollectionImages::Image> images() const;

    // Local folders among dropped URLs.
    static QStringList droppedFolders(const QMimeData *data);

signals:
    // What the collection holds changed (or was loaded).
    void summaryChanged(const QString &summary);
    // The row menu's commands that belong to the main window.
    void convertRequested(JobType type, const QStringList &files);
    void renameRequested(const QStringList &files);
    // Image files that cannot be handled (names that are not valid UTF-8), escaped.
    void badNamesFound(const QStringList &escapedPaths);
    // A background scan: begun, how far, ended.
    void scanStarted();
    void scanProgress(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal);
    void scanFinished(bool completed);
    // Something to say once in the status bar.
    void notice(const QString &text);
    // A line of the background scan's log (a damaged image, a cache that cannot be written).
    void scanLog(const QString &line);
    // The row menu asked for the saves of a game (its disc ID) on a memory-stick source.
    void savesRequested(const QString &discId, int source);
    // The row menu asked to clear the collection's duplicates, starting with those of `path`.
    void duplicatesRequested(const QString &path);
    void gridShownChanged(bool shown);

public slots:
    // Reads the collection afresh from the cache (after the catalogue changed: identified anew).
    void RefreshUmd();
    void onCurrentChanged(const QModelIndex &index);
    // Looks again at folders that send no change events or were out of reach.
    void lookAgain();
    // The settings (thumbnails folder) or the catalogue changed: the details are read again.
    void settingsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpView();
    void showRowMenu(const QPoint &position);
    // The row menu of the row at `position` of `view` (the list or the grid).
    void showRowMenuAt(QAbstractItemView *view, const QPoint &position);
    void showHeaderMenu(const QPoint &position);
    // A built-in's button: the record the details show, started with that built-in's entry.
    void launchWith(Launcher::Emulator emulator);
    // Every start of a game (buttons, Play, Enter, double-click, "Launch with"): after checking
    // the image is there, through the program's launcher. Starts a game with an emulator entry (empty: the game's own, else the default).
    void playImage(const CollectionImages::Image &image, const QString &entryId);
    // Says why an image cannot be started now (offline, gone) and offers a rescan.
    bool isAtHand(const CollectionImages::Image &image);
    // The regions of the collection in the region filter.
    void updateRegions();
    // Asks, then adds dropped folders to the UMD folders and scans.
    void addFolders(const QStringList &folders);
    const CollectionImages::Image *imageOfIndex(const QModelIndex &index) const;
    // The details follow the record of the current row wherever it changes.
    void followCurrent();
    void onFolderChecked(const UmdScan::FolderState &state);
    void updateSummary();
    void applyPending();
    // Records a library of before keeps by CRC move to the SHA-1 the collection gives that CRC, once.
    void carryOverLibrary();
    void sizeColumns();
    void onLoaded(const QList<CollectionImages::Image> &images, bool readable);
    // Found images go to the queue in slices, from position `at` on.
    void queueFound(const QList<CollectionImages::Image> &images, qsizetype at);

    std::unique_ptr<Ui::umdWidget> ui;
    umdTableModel *tableModel = nullptr;
    QItemSelectionModel *selectionModel = nullptr;
    umdFilterProxy *proxyModel = nullptr;
    CollectionFeed *m_feed = nullptr;
    bool m_viewReady = false;
    bool m_loadedOnce = false;
    QStringList m_feedFolders;
    bool m_feedSubfolders = false;
    QComboBox *m_formatFilterBox = nullptr;
    QComboBox *m_regionFilterBox = nullptr;
    std::function<QList<QPair<int, QString>>()> m_saveSources;
    QString m_wantedRegion; // kept while the collection has no image of it (yet)
    // Reports of the feed not yet in the model, in the order they came.
    struct Pending {
        enum class Kind { Load, Found, Gone };
        Kind kind = Kind::Found;
        QList<CollectionImages::Image> found; // a load's images, or found ones
        QStringList gone;
        bool readable = true; // of a load
    };
    QList<Pending> m_pending;
    QTimer *m_applyTimer = nullptr;
    bool m_applying = false;
    bool m_duplicatesToMark = false;
    bool m_loadsShown = false;
    QList<bool> m_finishedScans; // said once the table has what the scans found
    bool m_columnsToSize = false;
    QStackedWidget *m_views = nullptr;
    UmdGridView *m_grid = nullptr;
    QSlider *m_gridSlider = nullptr;
    QToolButton *m_viewToggle = nullptr;
};
