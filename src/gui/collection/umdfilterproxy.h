#pragma once

#include <QSortFilterProxyModel>

// The UMD table as the user chose to see it: a status or collector's filter
// ("Show"), a format and a region, narrowed by a search; hidden games only
// under "Hidden"; titles sorted by the locale.
class umdFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // Stored in the settings by number: new ones go at the end.
    enum Show {
        ShowAll = 0,
        ShowVerified,
        ShowNotVerified,
        ShowModified,
        ShowUnknown,
        ShowDamaged,
        ShowDuplicates,
        ShowOfflineOnly,
        ShowFavourites,
        ShowHidden,
        ShowPlaysBadly,
        ShowCrcCollisions, // after the others: the choice is kept by number
        ShowCount
    };

    explicit umdFilterProxy(QObject *parent = nullptr);

    void setShow(Show show);
    Show show() const { return m_show; }
    // Rows whose title, disc ID, region, CRC or file name hold `text`, ignoring
    // case and accents (and dashes and spaces, as disc IDs are printed); an empty
    // text keeps every row.
    void setSearchText(const QString &text);
    // Images whose folder cannot be reached are shown (greyed) unless this is off.
    void setShowOffline(bool show);
    bool showOffline() const { return m_showOffline; }
    // "CHD", ...; empty: any format.
    void setFormat(const QString &format);
    // The catalogue's region ("Europe"); empty: any region.
    void setRegion(const QString &region);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool showAccepts(const QModelIndex &cell) const;

    Show m_show = ShowAll;
    QString m_search;        // folded
    QString m_searchCompact; // folded, without dashes and spaces
    bool m_showOffline = true;
    QString m_format;
    QString m_region;
};
