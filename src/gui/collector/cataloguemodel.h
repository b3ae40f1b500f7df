#pragma once

#include "core/collector/havemissing.h"

#include <QAbstractTableModel>
#include <QList>

// The rows of the catalogue view: dumps (or games) with what the collection holds of them.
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

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<HaveMissing::Row> m_rows;
};
