#pragma once

#include "core/collection/collectionimages.h"
#include "core/library/userlibrary.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <functional>

// The collection: one record per image file, keyed by its path. It is the one
// copy the program keeps; the collection feed (see CollectionFeed) fills it and
// keeps it current in place — rows are added, changed and removed where they
// are, so that views keep their selection, sort and scroll position. The table,
// the details panel, the rename tool and the row menus all read its records.
// Nine visible columns, then the game, cache and release keys.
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
        FormatColumn,
        PlayTimeColumn,
        LastPlayedColumn,
        FavouriteColumn,
        PlayCountColumn,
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
        // True for an image whose folder cannot be reached.
        OfflineRole,
        // The image's path: the key of its record.
        PathRole,
        // From the user's library, by content CRC.
        FavouriteRole,
        HiddenRole,
        // "ISO", "CSO", "ZSO", "7SO", "CHD".
        FormatRole,
        // Why PPSSPP plays a CHD badly; empty when it plays well or is no CHD.
        PlaysBadlyRole,
        // True for an image whose content another image of the collection has too.
        DuplicateRole,
        // The catalogue's region ("Europe"), empty for an image it does not know.
        RegionRole,
    };

    explicit umdTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The whole collection (the cached one at start, or after the catalogue
    // changed): records that stay keep their rows. Without a readable cache the
    // model has no rows and no columns.
    void setImages(const QList<CollectionImages::Image> &images, bool readable = true);
    // The first half of setImages(), for a collection that arrives in slices through
    // applyFound(): a first fill (or a cache that cannot be read) empties the model,
    // else the records not among `images` go. Says whether any row changed.
    bool retainImages(const QList<CollectionImages::Image> &images, bool readable = true);
    // What a scan found: new records are appended, known ones updated in place.
    // Both say whether any row changed. Slices of one collection may leave the
    // duplicates to one markDuplicates() after the last.
    bool applyFound(const QList<CollectionImages::Image> &images, bool markDuplicatesNow = true);
    bool applyGone(const QStringList &paths);
    // Duplicates follow the whole collection: one change may touch rows far away.
    void markDuplicates();
    // Every record below `folder` (a canonical folder) is offline, or back.
    void setFolderOffline(const QString &folder, bool offline);
    // Only records below these folders stay (the folders changed in the settings).
    void retainFolders(const QStringList &folders, bool subfolders);
    // A file renamed by the program: its record moves with it.
    void renamePath(const QString &from, const QString &to);
    // The user's library (play time, last played, favourites, hidden), by the SHA-1 of the
    // content (libraryKey()): every copy of a content shows its record, a forged one its own.
    void setLibrary(const QHash<QString, GameRecord> &records);
    void setLibraryRecord(const QString &key, const GameRecord &record);
    GameRecord libraryRecord(const QString &key) const { return m_library.value(key); }
    // The library's key of an image: the SHA-1 of its content; empty for an image without one.
    static QString libraryKey(const CollectionImages::Image &image);

    // The record of a row; nullptr for a row that is not there.
    const CollectionImages::Image *imageAt(int row) const;
    // The row of a path; -1 when the collection has no such image.
    int rowOfPath(const QString &path) const;
    const CollectionImages::Image *imageOfPath(const QString &path) const;
    QList<CollectionImages::Image> images() const { return m_rows; }
    bool isReadable() const { return m_readable; }

    // ":/flags/" + region + ".png"
    static QString flagResource(const QString &region);
    // "Verified", "Modified", "Unknown", "Damaged"
    static QString statusText(CollectionImages::Status status);
    // "5 s", "2 min", "3 h 05 min" (to the nearest minute from one minute on), "" for none.
    static QString playTimeText(qint64 seconds);
    // What the Status column says of a record ("Verified, duplicate", "Not scanned yet", ...).
    static QString statusCellText(const CollectionImages::Image &image);
    // Lower case without accents ("Été" and "ete" fold alike).
    static QString foldForSearch(const QString &text);
    // The text a search is matched against: also disc IDs and CRCs without dashes and spaces.
    static QString searchKey(const CollectionImages::Image &image);
    // A search text as it is matched: folded, and what looks like a disc ID or CRC without separators.
    static QString searchNeedle(const QString &text);

private:
    QVariant displayValue(const CollectionImages::Image &image, int column) const;
    // What the library keeps of the image's game (an empty record when nothing).
    GameRecord libraryOf(const CollectionImages::Image &image) const;
    QIcon statusIcon(CollectionImages::Status status) const;
    // Whether the row changed.
    bool setRow(int row, const CollectionImages::Image &image);
    void appendRows(const QList<CollectionImages::Image> &images);
    // Whether any row went.
    bool removeRowsWhere(const std::function<bool(const CollectionImages::Image &)> &goes);
    void reindex();

    QList<CollectionImages::Image> m_rows;
    QList<QString> m_searchKeys; // per row, made when the row arrives
    QList<QString> m_titleKeys;  // the folded title, so that "Été" sorts beside "Ete" in any locale
    QHash<QString, int> m_rowOfPath;
    QHash<QString, GameRecord> m_library;
    bool m_readable = false;
    // A view asks for the icons on every repaint; the few there are are made once.
    mutable QHash<QString, QIcon> m_flags;
    mutable QHash<int, QIcon> m_statusIcons;
};
