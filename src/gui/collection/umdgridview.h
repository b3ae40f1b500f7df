#pragma once

#include <QList>
#include <QListView>
#include <QPointer>

class CoverLoader;
class QAbstractProxyModel;
class QSlider;
class umdTableModel;

namespace CollectionImages
{
struct Image;
}

// The UMD collection as a grid of covers: the same rows, in the same order and
// with the same selection as the table, since it shows the table's proxy model
// through the table's selection model. Each tile draws the record's cover
// (read off the GUI thread by a CoverLoader, only for the tiles on screen), its
// title, a status mark and a favourite star; an offline record is greyed.
class UmdGridView : public QListView
{
    Q_OBJECT

public:
    static constexpr int kMinTileWidth = 96;
    static constexpr int kMaxTileWidth = 320;
    static constexpr int kDefaultTileWidth = 144;

    explicit UmdGridView(QWidget *parent = nullptr);
    ~UmdGridView() override;

    // The model the table shows (a proxy, or proxies, over umdTableModel) and
    // the table's selection model over it.
    void setModelAndSelection(QAbstractItemModel *proxy, QItemSelectionModel *selection);

    // A slider for a toolbar: it follows and sets the tile width.
    QSlider *sizeSlider(QWidget *parent);

    int tileWidth() const { return m_tileWidth; }
    // The frame the cover of a tile is fitted into.
    QSize coverFrame() const;

    // The record of a row of the view; nullptr where there is none.
    const CollectionImages::Image *imageOf(const QModelIndex &index) const;

    // The catalogue was replaced: covers are read from the new one.
    void setCatalogueFile(const QString &catalogueFile);
    // Reads every cover again (a picture folder changed in the settings).
    void reloadCovers();

    // Reads the covers; made on first use.
    CoverLoader *coverLoader();

public slots:
    // Between kMinTileWidth and kMaxTileWidth; kept in the settings.
    void setTileWidth(int width);

signals:
    void tileWidthChanged(int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyTileSize();
    void visibleTilesChanged();
    void onCoverLoaded(const QString &path);
    QModelIndex viewIndexOfPath(const QString &path) const;

    CoverLoader *m_covers = nullptr;
    int m_tileWidth = kDefaultTileWidth;
    // From the view's model down to the table model.
    QList<QPointer<QAbstractProxyModel>> m_proxies;
    QPointer<umdTableModel> m_table;
};
