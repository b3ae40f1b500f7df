#include "gui/collection/umdfilterproxy.h"

#include "core/collection/collectionimages.h"
#include "gui/collection/umdtablemodel.h"

umdFilterProxy::umdFilterProxy(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setSortRole(umdTableModel::SortRole);
    setSortLocaleAware(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void umdFilterProxy::setShow(Show show)
{
    if (show == m_show)
        return;
    m_show = show;
    invalidateRowsFilter();
}

bool umdFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_show == ShowAll)
        return true;
    const QModelIndex cell = sourceModel()->index(sourceRow, umdTableModel::StatusColumn, sourceParent);
    const bool verified =
        cell.data(umdTableModel::StatusRole).toInt() == int(CollectionImages::Status::Verified);
    return m_show == ShowVerified ? verified : !verified;
}
