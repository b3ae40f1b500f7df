#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QVariant>

// The identified images of the collection: available cache rows joined with the
// catalogue's releases (by CRC) and games. Six visible columns, then the game,
// cache and release keys that the details panel looks rows up by. The rows are
// read off the GUI thread and a refresh updates them in place, so that views keep
// their selection and scroll position.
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
        GameKeyColumn,
        CacheKeyColumn,
        ReleaseKeyColumn,
        ColumnCount
    };
    static constexpr int kVisibleColumns = GameKeyColumn;

    explicit umdTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads every identified image (on a thread of its own; the GUI thread keeps
    // painting meanwhile) and updates the rows in place. Without a readable
    // catalogue the model has no rows and no columns.
    void refresh();
    // Puts `rows` in place of the current ones: rows that stay are kept (and
    // changed where their values changed), others are removed or appended.
    void setRows(const QList<QVariantList> &rows, bool readable = true);

    static const QString &identifiedImagesQuery;

    // ":/flags/" + region + ".png"
    static QString flagResource(const QString &region);

private:
    QList<QVariantList> m_rows;
    bool m_readable = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    // A view asks for the flag on every repaint; the few flags are made once.
    mutable QHash<QString, QIcon> m_flags;
};
