#include "gui/collection/umdtablemodel.h"

#include "core/collection/identifiedimages.h"
#include "core/storage/databases.h"
#include "gui/common/background.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>

// A reference: the text is the core's, whatever order statics start in.
const QString &umdTableModel::identifiedImagesQuery = IdentifiedImages::query;

namespace
{
// One image of one release: the cache row and the release together.
quint64 rowKey(const QVariantList &row)
{
    return (quint64(row.value(umdTableModel::CacheKeyColumn).toUInt()) << 32) |
           row.value(umdTableModel::ReleaseKeyColumn).toUInt();
}
} // namespace

umdTableModel::umdTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int umdTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int umdTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_readable ? 0 : ColumnCount;
}

QString umdTableModel::flagResource(const QString &region)
{
    return QStringLiteral(":/flags/") + region + QStringLiteral(".png");
}

QVariant umdTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid() || item.row() >= m_rows.size() || item.column() >= ColumnCount)
        return QVariant();
    const QVariant value = m_rows.at(item.row()).value(item.column());
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return value;
    if (role != Qt::DecorationRole || item.column() != RegionColumn)
        return QVariant();

    const QString resource = flagResource(value.toString());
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
    // Events are handled while a refresh runs: one asked for meanwhile runs after it.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        const QString catalogue = gameDb().databaseName();
        const QString cache = collectionDb().databaseName();
        const IdentifiedImages::Result result =
            inBackground<IdentifiedImages::Result>([&] { return IdentifiedImages::load(catalogue, cache); });
        setRows(result.rows, result.ok);
    } while (m_refreshAgain);
    m_refreshing = false;
}

void umdTableModel::setRows(const QList<QVariantList> &rows, bool readable)
{
    if (readable != m_readable || !readable) {
        beginResetModel();
        m_readable = readable;
        m_rows = readable ? rows : QList<QVariantList>();
        endResetModel();
        return;
    }

    QHash<quint64, int> wanted;
    wanted.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        wanted.insert(rowKey(rows.at(i)), i);

    // Rows that went, a contiguous run at a time from the bottom.
    for (int end = int(m_rows.size()) - 1; end >= 0;) {
        if (wanted.contains(rowKey(m_rows.at(end)))) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !wanted.contains(rowKey(m_rows.at(first - 1))))
            --first;
        beginRemoveRows(QModelIndex(), first, end);
        m_rows.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    // Rows that stay, with their new values.
    QSet<quint64> present;
    present.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i) {
        const quint64 key = rowKey(m_rows.at(i));
        present.insert(key);
        const QVariantList &fresh = rows.at(wanted.value(key));
        if (fresh != m_rows.at(i)) {
            m_rows[i] = fresh;
            emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
        }
    }

    // Rows that came.
    QList<QVariantList> added;
    for (const QVariantList &row : rows) {
        if (!present.contains(rowKey(row)))
            added << row;
    }
    // In slices, with the events handled between them: a view sorting and sizing
    // thousands of new rows at once would hold up the window.
    constexpr int kSlice = 2000;
    for (int first = 0; first < added.size(); first += kSlice) {
        if (first > 0)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const int count = int(qMin<qsizetype>(kSlice, added.size() - first));
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size()) + count - 1);
        m_rows += added.mid(first, count);
        endInsertRows();
    }
}
