/*
 * Decides row by row what the table shows. Each setter stores one choice and, when it differs from
 * the last, has the filter run again. filterAcceptsRow() then reads the row's roles from its
 * status cell and lets it through only if it passes the search, the offline and hidden rules,
 * format, region and finally showAccepts().
 */
#include "gui/collection/umdfilterproxy.h"

#include "core/collection/collectionimages.h"
#include "gui/collection/umdtablemodel.h"

using CollectionImages::Status;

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
    // remove() works in place, hence the copy. A folded "ules-00151" becomes "ules00151"; a text
    // of nothing but dashes and spaces becomes empty.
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

void umdFilterProxy::setFormat(const QString &format)
{
    if (format == m_format)
        return;
    m_format = format;
    invalidateRowsFilter();
}

void umdFilterProxy::setRegion(const QString &region)
{
    if (region == m_region)
        return;
    m_region = region;
    invalidateRowsFilter();
}

bool umdFilterProxy::showAccepts(const QModelIndex &cell) const
{
    const auto status = Status(cell.data(umdTableModel::StatusRole).toInt());
    switch (m_show) {
    case ShowAll:
    // The end marker counts as no filter.
    case ShowCount:
        return true;
    case ShowVerified:
        return status == Status::Verified;
    case ShowNotVerified:
        return status != Status::Verified;
    case ShowModified:
        return status == Status::Modified;
    case ShowUnknown:
        return status == Status::Unknown;
    case ShowDamaged:
        return status == Status::Damaged;
    case ShowCrcCollisions:
        return status == Status::CrcCollision;
    case ShowDuplicates:
        return cell.data(umdTableModel::DuplicateRole).toBool();
    case ShowOfflineOnly:
        return cell.data(umdTableModel::OfflineRole).toBool();
    case ShowFavourites:
        return cell.data(umdTableModel::FavouriteRole).toBool();
    case ShowHidden:
        return cell.data(umdTableModel::HiddenRole).toBool();
    case ShowPlaysBadly:
        return !cell.data(umdTableModel::PlaysBadlyRole).toString().isEmpty();
    }
    // Reached when m_show holds a number outside the enum, which then filters nothing.
    return true;
}

bool umdFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex cell = sourceModel()->index(sourceRow, umdTableModel::StatusColumn, sourceParent);
    if (!m_search.isEmpty()) {
        const QString key = cell.data(umdTableModel::SearchRole).toString();
        // The compact form is a second try, for keys that hold the ID without its dash. It must
        // not be empty here: every string contains the empty one, and every row would pass.
        if (!key.contains(m_search) && (m_searchCompact.isEmpty() || !key.contains(m_searchCompact)))
            return false;
    }
    const bool offline = cell.data(umdTableModel::OfflineRole).toBool();
    // The offline filter overrides the switch, or it would show an empty table whenever offline
    // images are turned off.
    if (!m_showOffline && offline && m_show != ShowOfflineOnly)
        return false;
    // A hidden game shows only where the hidden ones are asked for.
    if (m_show != ShowHidden && cell.data(umdTableModel::HiddenRole).toBool())
        return false;
    if (!m_format.isEmpty() && cell.data(umdTableModel::FormatRole).toString() != m_format)
        return false;
    if (!m_region.isEmpty() && cell.data(umdTableModel::RegionRole).toString() != m_region)
        return false;
    return showAccepts(cell);
}
