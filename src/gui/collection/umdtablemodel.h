#pragma once

#include "core/collection/collectionimages.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QVariant>

// Every available image of the collection, identified as far as its content
// allows (see CollectionImages). Nine visible columns, then the game, cache and
// release keys that the details panel looks rows up by. The rows are read off
// the GUI thread and a refresh updates them in place, so that views keep their
// selection and scroll position.
class umdTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        GameIdColumn = 0,
        TitleColumn,
        DiscIdColumn,
        RegionColumn,
        FirmwareColumn,
        TypeColumn,
        StatusColumn,
        FileColumn,
        SizeColumn,
        GameKeyColumn,
        CacheKeyColumn,
        ReleaseKeyColumn,
        ColumnCount
    };
    static constexpr int kVisibleColumns = GameKeyColumn;

    enum Role {
        // What a column sorts by: images the catalogue does not know sort after
        // those it knows, by title.
        SortRole = Qt::UserRole,
        // The CollectionImages::Status as an int.
        StatusRole,
        // Title, disc ID, region, CRC and file name, folded for a search that
        // ignores case and accents (see foldForSearch()).
        SearchRole,
    };

    explicit umdTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads every available image (on a thread of its own; the GUI thread keeps
    // painting meanwhile) and updates the rows in place. Without a readable
    // cache the model has no rows and no columns.
    void refresh();
    // Puts `images` in place of the current rows: rows that stay (by cache row)
    // are kept (and changed where their values changed), others are removed or appended.
    void setImages(const QList<CollectionImages::Image> &images, bool readable = true);
    // The image of a row; nullptr for a row that is not there.
    const CollectionImages::Image *imageAt(int row) const;

    // ":/flags/" + region + ".png"
    static QString flagResource(const QString &region);
    // "Verified", "Modified", "Unknown", "Damaged"
    static QString statusText(CollectionImages::Status status);
    // Lower case without accents ("Été" and "ete" fold alike).
    static QString foldForSearch(const QString &text);

private:
    QVariant displayValue(const CollectionImages::Image &image, int column) const;
    QIcon statusIcon(CollectionImages::Status status) const;

    QList<CollectionImages::Image> m_rows;
    QList<QString> m_searchKeys; // per row, made when the row arrives
    QList<QString> m_titleKeys;  // the folded title, so that "Été" sorts beside "Ete" in any locale
    bool m_readable = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    // A view asks for the icons on every repaint; the few there are are made once.
    mutable QHash<QString, QIcon> m_flags;
    mutable QHash<int, QIcon> m_statusIcons;
};
