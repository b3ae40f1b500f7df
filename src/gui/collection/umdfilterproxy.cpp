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
    const QString folded = umdTableModel::searchNeedle(text);
    if (folded == m_search)
        return;
    m_search = folded;
    m_searchCompact = QString(folded).remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    invalidateRowsFilter();
}

void umdFilterProxy::setShowOffline(bool show)
{
    if (show == m_showOffline)
        return;
    m_showOffline = show;
    invalidateRowsFilter();
}

bool umdFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex cell = sourceModel()->index(sourceRow, umdTableModel::StatusColumn, sourceParent);
    if (!m_search.isEmpty()) {
        const QString key = cell.data(umdTableModel::SearchRole).toString();
        if (!key.contains(m_search) && (m_searchCompact.isEmpty() || !key.contains(m_searchCompact)))
            return false;
    }
    if (!m_showOffline && cell.data(umdTableModel::OfflineRole).toBool())
        return false;
    if (m_show == ShowAll)
        return true;
    const bool verified =
        cell.data(umdTableModel::StatusRole).toInt() == int(CollectionImages::Status::Verified);
    return m_show == ShowVerified ? verified : !verified;
}
