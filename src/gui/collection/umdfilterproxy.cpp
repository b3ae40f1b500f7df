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

void umdFilterProxy::setSearchText(const QString &text)
{
    const QString folded = umdTableModel::foldForSearch(text.trimmed());
    if (folded == m_search)
        return;
    m_search = folded;
    invalidateRowsFilter();
}

bool umdFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex cell = sourceModel()->index(sourceRow, umdTableModel::StatusColumn, sourceParent);
    if (!m_search.isEmpty() && !cell.data(umdTableModel::SearchRole).toString().contains(m_search))
        return false;
    if (m_show == ShowAll)
        return true;
    const bool verified =
        cell.data(umdTableModel::StatusRole).toInt() == int(CollectionImages::Status::Verified);
    return m_show == ShowVerified ? verified : !verified;
}
