#pragma once

#include "core/collection/collectionimages.h"
#include "core/collector/havemissing.h"
#include "gui/collector/cataloguelister.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

class CatalogueModel;
class QComboBox;
class QLabel;
class QPushButton;
class QThread;
class QTreeView;

// The catalogue beside the collection: the dumps it has no verified image of
// ("Missing"), those it has ("Have") or all, per dump or per game, filtered by
// region and language, with a count per region and exports of the list (CSV,
// fixdat) and of the collection (RetroArch playlist, ES-DE game list). The
// catalogue is read and compared on a thread of its own; the choices are
// remembered.
class CatalogueView : public QWidget
{
    Q_OBJECT

public:
    enum class Show { Missing, Have, All };
    Q_ENUM(Show)

    explicit CatalogueView(const QString &catalogueFile, QWidget *parent = nullptr);
    ~CatalogueView() override;

    // The collection's records; call again whenever they change.
    void setCollection(const QList<CollectionImages::Image> &images);
    // Another catalogue, or the same file replaced (an import): read afresh.
    void setCatalogueFile(const QString &catalogueFile);

    Show show() const;
    void setShow(Show show);
    HaveMissing::Counting counting() const;
    void setCounting(HaveMissing::Counting counting);
    // An empty string: all.
    void setRegionFilter(const QString &region);
    void setLanguageFilter(const QString &language);
    // Best first; remembered.
    void setPreferredReleases(const QStringList &regions, const QStringList &languages);

    // True from a change until its listing is shown.
    bool isListing() const { return m_requested != m_shown; }
    const HaveMissing::Listing &listing() const { return m_listing; }
    // The rows shown, in the table's order.
    QList<HaveMissing::Row> shownRows() const;
    // "Europe: 212 of 1,034 · USA: 80 of 1,290"; empty before a listing.
    QString countsText() const { return m_countsText; }

    // The exports; each writes its file whole or not at all and says what failed
    // in a message box (false then). CSV: the rows shown; fixdat: the missing
    // rows (the held ones while "Have" is shown).
    bool exportCsv(const QString &file);
    bool exportDat(const QString &file);
    // The collection's images (the damaged ones left out), for the front ends.
    bool exportRetroArchPlaylist(const QString &file, const QString &corePath);
    bool exportGamelist(const QString &file, const QString &romFolder);

signals:
    // The counts per region, for the status bar.
    void countsChanged(const QString &text);
    // A listing has been shown (after each change).
    void listingShown();

private:
    void buildWidgets();
    void restoreChoices();
    void request(bool reread = false);
    void onListed(const CatalogueLister::Result &result);
    void showRows();
    void fillFilter(QComboBox *combo, const QStringList &values, const QString &allText);
    void remember(const QString &key, const QComboBox *combo);
    HaveMissing::Options options() const;
    void editPreferences();
    void chooseCsv();
    void chooseDat();
    void chooseRetroArch();
    void chooseGamelist();
    bool writeOrSay(const QString &file, const QByteArray &bytes);
    QList<CollectionImages::Image> playableImages() const;

    QString m_catalogueFile;
    QList<CollectionImages::Image> m_images;
    QStringList m_preferredRegions, m_preferredLanguages;
    HaveMissing::Listing m_listing;
    QString m_countsText;

    QThread *m_thread = nullptr;
    CatalogueLister *m_lister = nullptr; // lives on m_thread
    quint64 m_requested = 0, m_shown = 0;

    QComboBox *m_showCombo = nullptr;
    QComboBox *m_countingCombo = nullptr;
    QComboBox *m_regionCombo = nullptr;
    QComboBox *m_languageCombo = nullptr;
    QTreeView *m_table = nullptr;
    CatalogueModel *m_model = nullptr;
    QLabel *m_countsLabel = nullptr;
    QLabel *m_exportLabel = nullptr;
};

// The catalogue view in a window of its own.
class CatalogueDialog : public QDialog
{
    Q_OBJECT

public:
    CatalogueDialog(const QString &catalogueFile, const QList<CollectionImages::Image> &images,
                    QWidget *parent = nullptr);
    CatalogueView *view() const { return m_view; }

private:
    CatalogueView *m_view = nullptr;
};
