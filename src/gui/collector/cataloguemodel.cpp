/*
 * Keeps the rows stored in the order they are shown, so a view's row number indexes m_rows
 * directly. setRows() and sort() both take a permutation from sortedOrder() and rebuild the list
 * from it, the first inside a model reset, the second inside a layout change that carries
 * persistent indexes along. The sort keys of text columns come from data(), so a change to what it
 * returns for SortRole also changes the order.
 */
#include "gui/collector/cataloguemodel.h"

#include "core/common/datasize.h"
#include "core/common/plaintext.h"

#include <algorithm>
#include <numeric>

void CatalogueModel::setRows(const QList<HaveMissing::Row> &rows)
{
    beginResetModel();
    m_rows = rows;
    // The new rows must already be in m_rows, because sortedOrder() reads their number and
    // contents from there.
    const QList<int> order = sortedOrder();
    QList<HaveMissing::Row> sorted;
    sorted.reserve(m_rows.size());
    for (const int from : order)
        sorted << m_rows.at(from);
    m_rows = std::move(sorted);
    endResetModel();
}

QList<int> CatalogueModel::sortedOrder() const
{
    QList<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // Without a valid sort column the identity order is returned, so the rows stay as they were
    // given.
    if (m_sortColumn < 0 || m_sortColumn >= ColumnCount)
        return order;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    if (m_sortColumn == Size) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const qint64 left = m_rows.at(a).dump.size, right = m_rows.at(b).dump.size;
            // Descending swaps the operands instead of negating the result: equal sizes must
            // compare false both ways, or the comparison would be invalid for the sort.
            return descending ? right < left : left < right;
        });
        return order;
    }
    QList<QString> keys;
    keys.reserve(m_rows.size());
    // Keys are indexed by the present row number, as are `a` and `b` below; m_rows must not be
    // reordered until the sort is done.
    for (int row = 0; row < m_rows.size(); ++row)
        keys << data(index(row, m_sortColumn), SortRole).toString().toCaseFolded();
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return descending ? keys.at(b) < keys.at(a) : keys.at(a) < keys.at(b);
    });
    return order;
}

void CatalogueModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    // Emitted before m_rows changes, so that views can still save their state by the old rows. The
    // persistent indexes are read only afterwards, since listeners may create some in answer to
    // this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QList<int> moved = sortedOrder();
    // The inverse of `moved`: with `moved` {2, 0, 1}, old row 2 comes first and newRowOf becomes
    // {1, 2, 0}, so an index on old row 0 goes to row 1.
    QList<int> newRowOf(m_rows.size());
    QList<HaveMissing::Row> sorted;
    sorted.reserve(m_rows.size());
    for (int to = 0; to < moved.size(); ++to) {
        newRowOf[moved.at(to)] = to;
        sorted << m_rows.at(moved.at(to));
    }
    m_rows = std::move(sorted);
    // Selections and the current row follow their rows.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &old : before)
        after << index(newRowOf.value(old.row()), old.column());
    // The two lists are matched by position, so `after` needs one entry for each of `before`, in
    // the same order.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QString CatalogueModel::statusText(const HaveMissing::Row &row)
{
    if (row.held)
        return tr("present");
    return row.modifiedCopyHeld ? tr("modified copy held") : tr("missing");
}

int CatalogueModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CatalogueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CatalogueModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const HaveMissing::Row &row = m_rows.at(index.row());
    const HaveMissing::Dump &dump = row.dump;
    if (role == Qt::DisplayRole || role == SortRole) {
        switch (index.column()) {
        case Name:
            return dump.name;
        case Region:
            return dump.regions.isEmpty() ? dump.region : dump.regions.join(QStringLiteral(", "));
        case Languages:
            return dump.languages.join(QStringLiteral(", "));
        case Serial:
            return dump.serial;
        case Size:
            if (role == SortRole)
                return dump.size;
            // A size of zero or less is shown as blank, yet still sorts by its number, before the
            // known sizes when ascending.
            return dump.size > 0 ? DataSize::text(dump.size) : QString();
        case Status:
            return statusText(row);
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole) {
        if (index.column() == Name && row.dumps > 1)
            return tr("One game of %n releases; the one named is the release you prefer", nullptr, row.dumps);
        if (index.column() == Status && !row.paths.isEmpty()) {
            QStringList paths;
            for (const QString &path : row.paths)
                paths << PlainText::line(path);
            return paths.join(QLatin1Char('\n'));
        }
        return {};
    }
    if (role == Qt::TextAlignmentRole && index.column() == Size)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant CatalogueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Name:
        return tr("Name");
    case Region:
        return tr("Region");
    case Languages:
        return tr("Languages");
    case Serial:
        return tr("Serial");
    case Size:
        return tr("Size");
    case Status:
        return tr("Status");
    default:
        return {};
    }
}
