#pragma once

#include <QHash>
#include <QIcon>
#include <QSqlQueryModel>

// The identified images of the collection: available cache rows joined with the
// catalogue's releases (by CRC) and games. Six visible columns, then the game,
// cache and release keys that the details panel looks rows up by.
class umdTableModel : public QSqlQueryModel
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

    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Attaches the collection cache to the catalogue connection and reads every
    // identified image into memory.
    void refresh();

    static const QString identifiedImagesQuery;

    // ":/flags/" + region + ".png"
    static QString flagResource(const QString &region);

private:
    // A view asks for the flag on every repaint; the few flags are made once.
    mutable QHash<QString, QIcon> m_flags;
};
