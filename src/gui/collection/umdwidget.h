#pragma once

#include <QModelIndex>
#include <QStringList>
#include <QWidget>
#include <memory>

class QItemSelectionModel;
class QSortFilterProxyModel;
class QStandardItemModel;
class umdTableModel;

namespace Ui
{
class umdWidget;
}

// The "UMD" tab: the identified images of the collection and their details.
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
    void showGame(const QString &gameId, quint32 gameKey, QString *discId);
    void showImage(quint32 releaseKey);
    void showPath(quint32 cacheKey);
    void fillScreenshotStrip(const QString &discId);
    void setLaunchButtonsEnabled(bool enabled);
    void clearDetails();

    std::unique_ptr<Ui::umdWidget> ui;
    umdTableModel *tableModel = nullptr;
    QItemSelectionModel *selectionModel = nullptr;
    QSortFilterProxyModel *proxyModel = nullptr;
    QStringList screenshotPaths;
    QStandardItemModel *screenshotModel = nullptr;
};
