#pragma once

#include <QModelIndex>
#include <QStringList>
#include <QWidget>
#include <memory>

class QItemSelectionModel;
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

public slots:
    void RefreshUmd();
    void onCurrentChanged(const QModelIndex &index);
    void imageClicked(const QModelIndex &index);
    void RunVOSKA();
    void RunBRANTO();
    void RunNORV();
    void RunKALDORD();
    void RunFENWIX();

private:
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
