#pragma once

#include "core/jobs/job.h"
#include "core/launcher/launcher.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>
#include <memory>

class QItemSelectionModel;
class QMimeData;
class QStandardItemModel;
class umdFilterProxy;
class umdTableModel;

namespace CollectionImages
{
struct Image;
}

namespace Ui
{
class umdWidget;
}

// The "UMD" tab: every image of the collection, identified as far as it can
// be, and its details.
class umdWidget : public QWidget
{
    Q_OBJECT

public:
    explicit umdWidget(QWidget *parent = nullptr);
    ~umdWidget() override;

    // Brings the collection cache up to date behind a progress dialog and
    // refreshes the table when the scan has finished.
    void scanUmds();
    void clearUmdSelection();

    // "Verified — matches the dump '…'" and the like, for the details panel.
    static QString statusDescription(const CollectionImages::Image &image);
    // "15 images: 7 verified, 2 modified, 5 unknown, 1 damaged · last scan …"
    QString summaryText() const;
    // Column widths, order, visibility and sort, the divider and the "Show" choice into "quindle.ini".
    void saveViewState() const;
    // The paths of the selected rows, in view order.
    QStringList selectedPaths() const;

    // Local folders among dropped URLs.
    static QStringList droppedFolders(const QMimeData *data);

signals:
    // What the collection holds changed (or was loaded).
    void summaryChanged(const QString &summary);
    // The row menu's commands that belong to the main window.
    void convertRequested(JobType type, const QStringList &files);
    void renameRequested(const QStringList &files);

public slots:
    void RefreshUmd();
    void onCurrentChanged(const QModelIndex &index);
    void imageClicked(const QModelIndex &index);
    void RunVOSKA();
    void RunBRANTO();
    void RunNORV();
    void RunKALDORD();
    void RunFENWIX();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showRowMenu(const QPoint &position);
    void showHeaderMenu(const QPoint &position);
    void launchWith(Launcher::Emulator emulator);
    // Enter on a row: the first emulator whose folder is set.
    void launchFirstConfigured();
    // Asks, then adds dropped folders to the UMD folders and scans.
    void addFolders(const QStringList &folders);
    const CollectionImages::Image *currentImage() const;
    void showGame(const CollectionImages::Image &image);
    void showImage(const CollectionImages::Image &image);
    void fillScreenshotStrip(const QString &discId);
    void setLaunchButtonsEnabled(bool enabled);
    void clearDetails();

    std::unique_ptr<Ui::umdWidget> ui;
    umdTableModel *tableModel = nullptr;
    QItemSelectionModel *selectionModel = nullptr;
    umdFilterProxy *proxyModel = nullptr;
    QStringList screenshotPaths;
    QStandardItemModel *screenshotModel = nullptr;
};
