#pragma once

#include <QSortFilterProxyModel>

// The UMD table as the user chose to see it: all images, the verified ones, or
// those that are not (modified, unknown, damaged), narrowed by a search;
// titles sorted by the locale.
class umdFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Show { ShowAll = 0, ShowVerified, ShowNotVerified };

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

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    Show m_show = ShowAll;
    QString m_search;        // folded
    QString m_searchCompact; // folded, without dashes and spaces
    bool m_showOffline = true;
};
