#pragma once

#include "core/collector/havemissing.h"

#include <QAbstractTableModel>
#include <QList>

// The rows of the catalogue view: dumps (or games) with what the collection holds of them,
// in the order the view sorts them by (kept across setRows()). Sorted here, each row's key
// made once a sort: thousands of rows sort in a few milliseconds, where a sorting proxy
// asking data() twice a comparison held up the window.
class CatalogueModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Name, Region, Languages, Serial, Size, Status, ColumnCount };
    // The value a column sorts by (sizes as numbers).
    static constexpr int SortRole = Qt::UserRole;

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(const QList<HaveMissing::Row> &rows);
    const QList<HaveMissing::Row> &rows() const { return m_rows; }
    const HaveMissing::Row &row(int index) const { return m_rows.at(index); }

    // "missing", "modified copy held", "present", as the view shows them.
    static QString statusText(const HaveMissing::Row &row);

    // Case-insensitive for texts, sizes as numbers; rows that compare equal keep their order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The new order of the rows: order[i] is the row that goes to i.
    QList<int> sortedOrder() const;

    QList<HaveMissing::Row> m_rows;
    int m_sortColumn = -1; // none until the view sorts
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
