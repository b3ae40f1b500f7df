#include "gui/collection/umdtablemodel.h"

#include "core/storage/databases.h"

#include <QHash>
#include <QIcon>

const QString umdTableModel::identifiedImagesQuery = QStringLiteral(
    "SELECT substr('0000'||advpsp.id, length('0000'||advpsp.id)-3, 4) || '.' || "
    "substr('00'||isospsp.isonumber, "
    "length('00'||isospsp.isonumber)-1, 2)  AS gameID , advpsp.title , "
    "isospsp.discid,advpsp.region,isospsp.firmware ,isospsp.isotype,isospsp.gameid,cache.id,isospsp.id FROM "
    "collection.cache , isospsp,advpsp WHERE cache.crc32 = isospsp.crc AND isospsp.gameid = advpsp.id AND "
    "cache.available =1");

umdTableModel::umdTableModel(QObject *parent)
    : QSqlQueryModel(parent)
{
}

QString umdTableModel::flagResource(const QString &region)
{
    return QStringLiteral(":/flags/") + region + QStringLiteral(".png");
}

QVariant umdTableModel::data(const QModelIndex &item, int role) const
{
    QVariant value = QSqlQueryModel::data(item, role);
    if (role != Qt::DecorationRole || item.column() != RegionColumn)
        return value;

    const QString resource = flagResource(data(item, Qt::DisplayRole).toString());
    auto found = m_flags.constFind(resource);
    if (found == m_flags.constEnd())
        found = m_flags.insert(resource, QIcon(resource));
    return *found;
}

QVariant umdTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case GameIdColumn:
        return tr("GameID");
    case TitleColumn:
        return tr("Title");
    case DiscIdColumn:
        return tr("Disc ID");
    case RegionColumn:
        return tr("Region");
    case FirmwareColumn:
        return tr("FW");
    case TypeColumn:
        return tr("Type");
    default:
        return QVariant();
    }
}

void umdTableModel::refresh()
{
    attachCollection();
    setQuery(identifiedImagesQuery, gameDb());
    while (canFetchMore(QModelIndex()))
        fetchMore(QModelIndex());
}
