/*
 * Shows how a collection compares with a catalogue and exports the result. A change to the
 * collection, the catalogue file, the counting, a filter or the preferred releases ends in
 * request(), which numbers the work and queues it to a lister on a second thread. onListed() takes
 * the answer back on the GUI thread, drops it when a newer request exists, and otherwise fills the
 * filters, the counts and the table. The list exports draw on the listing held here, the front-end
 * exports on the collection's records; both write off the GUI thread and report in a label or a
 * message box.
 */
#include "gui/collector/catalogueview.h"

#include "core/collector/frontends.h"
#include "core/collector/listexport.h"
#include "core/storage/locations.h"
#include "gui/collector/cataloguemodel.h"
#include "gui/collector/collectorsettings.h"
#include "gui/common/appsettings.h"
#include "gui/common/background.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using CollectionImages::Image;
using HaveMissing::Row;

namespace
{
// What a background write hands back. The writer fills error through a pointer, and it is read
// only when ok is false.
struct Written {
    bool ok = false;
    QString error;
};

// The key is both the combo box's item data and the value saved in the settings, so changing a
// string would orphan saved choices. Missing leaves the switch and shares the last return; with no
// default case, a compiler can warn when a value is added to Show.
QString showKey(CatalogueView::Show show)
{
    switch (show) {
    case CatalogueView::Show::Have:
        return QStringLiteral("have");
    case CatalogueView::Show::All:
        return QStringLiteral("all");
    case CatalogueView::Show::Missing:
        break;
    }
    return QStringLiteral("missing");
}

// Cuts a comma-separated entry into trimmed words, in the order typed: "Europe, , USA " gives
// "Europe" and "USA".
QStringList splitList(const QString &text)
{
    QStringList words;
    for (const QString &word : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // SkipEmptyParts drops only parts of no length. A part made of blanks passes it and is
        // dropped here.
        if (!word.trimmed().isEmpty())
            words << word.trimmed();
    }
    return words;
}

// "The collection's 3 images"
QString imagesText(qsizetype count)
{
    // A free function has no tr() of its own; this one puts the texts in the class's translation
    // context.
    return count == 1 ? CatalogueView::tr("The collection's one image")
                      : CatalogueView::tr("The collection's %1 images").arg(count);
}

// A file chooser's answer with the extension the format needs added.
QString withSuffix(QString file, const QString &suffix)
{
    // An empty name means the chooser was cancelled and has to stay empty, since the callers test
    // for that. Whatever follows the last dot counts as an extension: "list" becomes "list.csv",
    // while "list.txt" stays as it is.
    if (!file.isEmpty() && QFileInfo(file).suffix().isEmpty())
        file += QLatin1Char('.') + suffix;
    return file;
}
} // namespace

// The widgets and the saved choices have to come before the first request(), which writes to
// m_countsLabel and reads the combo boxes through options().
CatalogueView::CatalogueView(const QString &catalogueFile, QWidget *parent)
    : QWidget(parent)
    , m_catalogueFile(catalogueFile)
{
    // A queued signal stores its arguments as meta-type values, so Result has to be known to that
    // system before listed() can cross threads.
    qRegisterMetaType<CatalogueLister::Result>();
    buildWidgets();
    restoreChoices();

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("catalogue"));
    // Created without a parent, because an object that has one cannot be moved to another thread.
    // The connection to finished below takes care of its deletion.
    m_lister = new CatalogueLister;
    m_lister->moveToThread(m_thread);
    // Deferred deletions are still carried out as a thread finishes, so the lister is deleted
    // although its event loop has ended.
    connect(m_thread, &QThread::finished, m_lister, &QObject::deleteLater);
    // Queued, so that onListed() runs in this view's thread, the only one that may touch widgets.
    connect(m_lister, &CatalogueLister::listed, this, &CatalogueView::onListed, Qt::QueuedConnection);
    m_thread->start();
    request();
}

// Ends the lister's thread before the view's members go; wait() blocks until it has finished.
CatalogueView::~CatalogueView()
{
    // The largest 64-bit number, beyond what request() reaches by counting up from 0, so each
    // request made so far counts as overtaken.
    m_lister->supersede(~quint64(0));
    // The event loop ends only after the call in progress returns, so wait() lasts as long as that
    // call does.
    m_thread->quit();
    m_thread->wait();
}

// Connects the combo boxes only after they are filled. The other way round, adding the first item
// would save a setting and call request() while m_lister is still null.
void CatalogueView::buildWidgets()
{
    m_showCombo = new QComboBox(this);
    m_showCombo->setObjectName(QStringLiteral("showCombo"));
    // The second argument is the item's data, an untranslated key that show() and the settings
    // work with; the first is for display.
    m_showCombo->addItem(tr("Missing"), showKey(Show::Missing));
    m_showCombo->addItem(tr("Have"), showKey(Show::Have));
    m_showCombo->addItem(tr("All"), showKey(Show::All));
    m_showCombo->setToolTip(tr("The catalogue's dumps the collection has no verified image of, those it has, "
                               "or all"));

    m_countingCombo = new QComboBox(this);
    m_countingCombo->setObjectName(QStringLiteral("countingCombo"));
    // These two keys are the ones counting() and setCounting() compare with and look up.
    m_countingCombo->addItem(tr("Per dump"), QStringLiteral("dump"));
    m_countingCombo->addItem(tr("Per game"), QStringLiteral("game"));
    m_countingCombo->setToolTip(
        tr("Per game, a game counts as held when any of its releases is, and the list "
           "names the release of your preferred region and language"));

    m_regionCombo = new QComboBox(this);
    m_regionCombo->setObjectName(QStringLiteral("regionCombo"));
    m_languageCombo = new QComboBox(this);
    m_languageCombo->setObjectName(QStringLiteral("languageCombo"));
    // Only the item for all is there at first; onListed() brings the regions and languages.
    fillFilter(m_regionCombo, {}, tr("All regions"));
    fillFilter(m_languageCombo, {}, tr("All languages"));

    auto *preferences = new QPushButton(tr("Preferred releases…"), this);
    preferences->setObjectName(QStringLiteral("preferencesButton"));

    auto *choices = new QHBoxLayout;
    choices->addWidget(new QLabel(tr("Show:"), this));
    choices->addWidget(m_showCombo);
    choices->addWidget(m_countingCombo);
    choices->addWidget(m_regionCombo);
    choices->addWidget(m_languageCombo);
    choices->addWidget(preferences);
    choices->addStretch();

    m_model = new CatalogueModel(this);
    m_table = new QTreeView(this);
    m_table->setObjectName(QStringLiteral("dumpsView"));
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setAlternatingRowColors(true);
    m_table->setSortingEnabled(true);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setModel(m_model);
    m_table->sortByColumn(CatalogueModel::Name, Qt::AscendingOrder);
    m_table->header()->setStretchLastSection(false);
    // resizeColumnToContents() in showRows() then measures a limited number of rows, not the whole
    // list, which matters with a long catalogue.
    m_table->header()->setResizeContentsPrecision(300);
    m_table->header()->setSectionResizeMode(CatalogueModel::Name, QHeaderView::Stretch);

    m_countsLabel = new QLabel(this);
    m_countsLabel->setObjectName(QStringLiteral("countsLabel"));
    m_countsLabel->setWordWrap(true);
    m_countsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *exportCsv = new QPushButton(tr("Export CSV…"), this);
    exportCsv->setObjectName(QStringLiteral("exportCsvButton"));
    auto *exportDat = new QPushButton(tr("Export fixdat…"), this);
    exportDat->setObjectName(QStringLiteral("exportDatButton"));
    exportDat->setToolTip(tr("A Logiqx XML DAT that ROM managers read: the missing dumps, or the held ones "
                             "while Have is shown"));
    auto *retroArch = new QPushButton(tr("RetroArch playlist…"), this);
    retroArch->setObjectName(QStringLiteral("retroArchButton"));
    retroArch->setToolTip(tr("The collection's images as a RetroArch playlist"));
    auto *gamelist = new QPushButton(tr("ES-DE game list…"), this);
    gamelist->setObjectName(QStringLiteral("gamelistButton"));
    gamelist->setToolTip(tr("The collection's images as an ES-DE gamelist.xml, with their pictures"));
    m_exportLabel = new QLabel(this);
    m_exportLabel->setObjectName(QStringLiteral("exportLabel"));

    auto *exports = new QHBoxLayout;
    exports->addWidget(exportCsv);
    exports->addWidget(exportDat);
    exports->addSpacing(12);
    exports->addWidget(retroArch);
    exports->addWidget(gamelist);
    exports->addWidget(m_exportLabel, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_countsLabel);
    layout->addLayout(exports);

    // Each choice is written alone: every write puts the settings file on disk.
    connect(m_showCombo, &QComboBox::currentIndexChanged, this, [this] {
        // The listing holds the missing and the present rows alike, so this choice needs no new
        // comparison.
        remember(CollectorKeys::show, m_showCombo);
        showRows();
    });
    // These three feed options(), so a change of one calls for a new comparison.
    const QList<std::pair<QComboBox *, QString>> compared{{m_countingCombo, CollectorKeys::counting},
                                                          {m_regionCombo, CollectorKeys::region},
                                                          {m_languageCombo, CollectorKeys::language}};
    for (const auto &[combo, key] : compared) {
        // A structured binding cannot be captured by its plain name before C++20, hence the
        // captures with an initialiser. They also copy the pointer and the key, which outlive the
        // local list that way.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, combo = combo, key = key] {
            remember(key, combo);
            request();
        });
    }
    connect(preferences, &QPushButton::clicked, this, &CatalogueView::editPreferences);
    connect(exportCsv, &QPushButton::clicked, this, &CatalogueView::chooseCsv);
    connect(exportDat, &QPushButton::clicked, this, &CatalogueView::chooseDat);
    connect(retroArch, &QPushButton::clicked, this, &CatalogueView::chooseRetroArch);
    connect(gamelist, &QPushButton::clicked, this, &CatalogueView::chooseGamelist);
}

// Refills a filter and keeps the user's choice: its data is read before clear() and looked up
// again at the end. Signals are blocked, or the refill would save passing values and start a new
// request from within onListed(), and so on without end. The item for all carries an empty string,
// which options() takes as no filter.
void CatalogueView::fillFilter(QComboBox *combo, const QStringList &values, const QString &allText)
{
    const QString chosen = combo->currentData().toString();
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(allText, QString());
    for (const QString &value : values)
        combo->addItem(value, value);
    // A filter the catalogue no longer knows stays visible, so that it can be undone.
    if (!chosen.isEmpty() && combo->findData(chosen) < 0)
        combo->addItem(chosen, chosen);
    // findData() gives -1 for a value it does not find; max() turns that into row 0, the item for
    // all.
    combo->setCurrentIndex(std::max(0, combo->findData(chosen)));
}

// Puts the saved choices into the combo boxes. Their handlers are connected by now but the lister
// does not exist yet, so an unblocked change would reach request() too early.
void CatalogueView::restoreChoices()
{
    const AppSettings *settings = AppSettings::instance();
    const auto select = [](QComboBox *combo, const QString &value) {
        const QSignalBlocker blocker(combo);
        // Nothing saved: the first item stays current, which is Missing, per dump, all regions or
        // all languages.
        if (value.isEmpty())
            return;
        // Regions and languages arrive only with a listing, so a saved one is not in the box yet.
        // Adding it lets the first request() filter by it already, and fillFilter() keeps it
        // afterwards.
        if (combo->findData(value) < 0)
            combo->addItem(value, value);
        combo->setCurrentIndex(combo->findData(value));
    };
    select(m_showCombo, settings->value(CollectorKeys::show).toString());
    select(m_countingCombo, settings->value(CollectorKeys::counting).toString());
    select(m_regionCombo, settings->value(CollectorKeys::region).toString());
    select(m_languageCombo, settings->value(CollectorKeys::language).toString());
    m_preferredRegions = settings->value(CollectorKeys::preferredRegions).toStringList();
    m_preferredLanguages = settings->value(CollectorKeys::preferredLanguages).toStringList();
}

// Saves the item's data and not its text, so the setting still matches after the interface
// language changes.
void CatalogueView::remember(const QString &key, const QComboBox *combo)
{
    AppSettings::instance()->setValue(key, combo->currentData());
}

// Gathers the widgets' state for the lister. It reads combo boxes, so it has to run on the GUI
// thread. A box offers one choice at a time: with Europe chosen, regions is a list of that one
// name, and with the item for all it is left as it was.
HaveMissing::Options CatalogueView::options() const
{
    HaveMissing::Options options;
    options.counting = counting();
    options.preferredRegions = m_preferredRegions;
    options.preferredLanguages = m_preferredLanguages;
    if (const QString region = m_regionCombo->currentData().toString(); !region.isEmpty())
        options.regions = {region};
    if (const QString language = m_languageCombo->currentData().toString(); !language.isEmpty())
        options.languages = {language};
    return options;
}

void CatalogueView::setCollection(const QList<Image> &images)
{
    m_images = images;
    request();
}

void CatalogueView::setCatalogueFile(const QString &catalogueFile)
{
    m_catalogueFile = catalogueFile;
    // The file name may be the same as before while the contents are new, so this caller asks for
    // a fresh read; the others leave reread at false.
    request(true);
}

// The combo box is the only place the choice is kept. A key other than "have" and "all", such as
// an unknown one from the settings, counts as Missing.
CatalogueView::Show CatalogueView::show() const
{
    const QString key = m_showCombo->currentData().toString();
    if (key == showKey(Show::Have))
        return Show::Have;
    return key == showKey(Show::All) ? Show::All : Show::Missing;
}

// Goes through the combo box, so its handler saves the choice and refills the table as after a
// click. Setting the current value again emits no signal and does nothing.
void CatalogueView::setShow(Show show)
{
    m_showCombo->setCurrentIndex(m_showCombo->findData(showKey(show)));
}

// Only "game" means per game; whatever else the box holds counts per dump.
HaveMissing::Counting CatalogueView::counting() const
{
    return m_countingCombo->currentData().toString() == QLatin1String("game")
               ? HaveMissing::Counting::PerGame
               : HaveMissing::Counting::PerDump;
}

// The combo box's handler does the rest: it saves the key and starts a new comparison, provided
// the index changes.
void CatalogueView::setCounting(HaveMissing::Counting counting)
{
    m_countingCombo->setCurrentIndex(m_countingCombo->findData(
        counting == HaveMissing::Counting::PerGame ? QStringLiteral("game") : QStringLiteral("dump")));
}

// A region the box does not offer yet is added first, so a caller need not wait for a listing. An
// empty string ends at row 0, the item for all.
void CatalogueView::setRegionFilter(const QString &region)
{
    if (!region.isEmpty() && m_regionCombo->findData(region) < 0)
        m_regionCombo->addItem(region, region);
    m_regionCombo->setCurrentIndex(std::max(0, m_regionCombo->findData(region)));
}

// Takes the same steps as setRegionFilter(): "French" set before the first listing is added,
// selected, saved by the handler and sent along with a new request().
void CatalogueView::setLanguageFilter(const QString &language)
{
    if (!language.isEmpty() && m_languageCombo->findData(language) < 0)
        m_languageCombo->addItem(language, language);
    m_languageCombo->setCurrentIndex(std::max(0, m_languageCombo->findData(language)));
}

// No widget of the view holds these lists, so no signal saves them or starts a comparison; both
// are done here, even when the lists are the same as before.
void CatalogueView::setPreferredReleases(const QStringList &regions, const QStringList &languages)
{
    m_preferredRegions = regions;
    m_preferredLanguages = languages;
    AppSettings::instance()->setValue(CollectorKeys::preferredRegions, regions);
    AppSettings::instance()->setValue(CollectorKeys::preferredLanguages, languages);
    request();
}

// Starts a comparison and returns at once. Each call takes the next number: if requests 4 and 5
// follow closely, m_requested is 5 when the answer to 4 arrives, and onListed() drops it.
// isListing() stays true until the answer to the newest one is in.
void CatalogueView::request(bool reread)
{
    const quint64 generation = ++m_requested;
    // A direct call from this thread, so it reaches the lister while an earlier list() is still
    // running there, where a queued call would have to wait its turn. supersede() therefore has to
    // allow calls from another thread.
    m_lister->supersede(generation);
    m_countsLabel->setText(tr("Comparing the collection with the catalogue…"));
    // The lister lives on another thread, so the call is queued there. Everything it needs is
    // captured by value, because the members and widgets may change before it runs; the lists are
    // implicitly shared, so the copies are cheap.
    QMetaObject::invokeMethod(
        m_lister, [lister = m_lister, generation, file = m_catalogueFile, reread, images = m_images,
                   options = options()] { lister->list(generation, file, reread, images, options); });
}

void CatalogueView::onListed(const CatalogueLister::Result &result)
{
    // The answer to an overtaken request. The newer one's answer will bring the label, the filters
    // and the rows up to date.
    if (result.generation != m_requested)
        return;
    // Set before the signals below, so that their receivers already find isListing() false.
    m_shown = result.generation;
    m_listing = result.listing;
    fillFilter(m_regionCombo, result.regions, tr("All regions"));
    fillFilter(m_languageCombo, result.languages, tr("All languages"));
    QStringList counts;
    for (const HaveMissing::RegionCount &count : std::as_const(m_listing.regions))
        counts << HaveMissing::countText(count, locale());
    m_countsText = counts.join(QStringLiteral(" · "));
    // An error changes only this text. The listing, the filters and the rows are taken from the
    // result all the same, and both signals still go out.
    if (!result.error.isEmpty()) {
        m_countsLabel->setText(tr("The catalogue cannot be read: %1").arg(result.error));
    } else {
        // With 3 of 10 held and two regions the label reads "3 of 10 held — Europe: 2 of 6 · USA:
        // 1 of 4". Without counts per region the total stands alone, with no dash.
        const QString total =
            tr("%1 of %2 held")
                .arg(locale().toString(m_listing.held()), locale().toString(m_listing.total()));
        m_countsLabel->setText(m_countsText.isEmpty() ? total : total + QStringLiteral(" — ") + m_countsText);
    }
    showRows();
    emit countsChanged(m_countsText);
    emit listingShown();
}

void CatalogueView::showRows()
{
    QList<Row> rows;
    // All passes both tests, Missing only this one and Have only the next. With 3 missing and 5
    // present rows, All puts 8 into the model.
    if (show() != Show::Have)
        rows << m_listing.missing;
    if (show() != Show::Missing)
        rows << m_listing.present;
    m_model->setRows(rows);
    // The short columns as wide as their texts (sampled, as the header does), the name the rest.
    for (int column = CatalogueModel::Region; column < CatalogueModel::ColumnCount; ++column)
        m_table->resizeColumnToContents(column);
}

// Taken from the model and not from m_listing, so exportCsv() writes what the table holds under
// the current Show choice.
QList<Row> CatalogueView::shownRows() const
{
    return m_model->rows();
}

// Edits both lists as text, joined with commas and cut up again by splitList(). Emptying a field
// clears that preference; Cancel leaves both untouched.
void CatalogueView::editPreferences()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Preferred releases"));
    auto *regions = new QLineEdit(m_preferredRegions.join(QStringLiteral(", ")), &dialog);
    regions->setObjectName(QStringLiteral("preferredRegionsEdit"));
    regions->setPlaceholderText(tr("for example: Europe, USA, Japan"));
    auto *languages = new QLineEdit(m_preferredLanguages.join(QStringLiteral(", ")), &dialog);
    languages->setObjectName(QStringLiteral("preferredLanguagesEdit"));
    languages->setPlaceholderText(tr("for example: English, French"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *form = new QFormLayout(&dialog);
    form->addRow(new QLabel(tr("Which release of a game the per-game list names, best first:"), &dialog));
    form->addRow(tr("Regions:"), regions);
    form->addRow(tr("Languages:"), languages);
    form->addRow(buttons);
    // At least 420 pixels wide; the 0 leaves the height to the size hint.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(420, 0)));
    if (dialog.exec() == QDialog::Accepted)
        setPreferredReleases(splitList(regions->text()), splitList(languages->text()));
}

// Writes bytes that are ready, off the GUI thread, and tells the user how it went. The lambda may
// hold references to the parameters because inBackground() hands back the lambda's own result, so
// the lambda has ended by then.
bool CatalogueView::writeOrSay(const QString &file, const QByteArray &bytes)
{
    const Written written = inBackground<Written>([&file, &bytes] {
        Written result;
        result.ok = ListExport::writeFile(file, bytes, &result.error);
        return result;
    });
    if (!written.ok) {
        // The label may still name the file of an earlier export, which would contradict the
        // warning.
        m_exportLabel->clear();
        QMessageBox::warning(this, tr("Export"),
                             tr("The list could not be written.\n\n%1").arg(written.error));
        return false;
    }
    m_exportLabel->setText(tr("Written: %1").arg(QDir::toNativeSeparators(file)));
    return true;
}

// The CSV text is put together on the calling thread; only the writing goes to the background.
bool CatalogueView::exportCsv(const QString &file)
{
    return writeOrSay(file, ListExport::csv(shownRows()));
}

bool CatalogueView::exportDat(const QString &file)
{
    // A DAT holds either the held or the missing dumps, so All exports the missing ones too. The
    // rows come straight from m_listing and do not follow the table's sorting.
    const bool have = show() == Show::Have;
    return writeOrSay(file,
                      ListExport::logiqxDat(have ? m_listing.present : m_listing.missing,
                                            have ? ListExport::Kind::Present : ListExport::Kind::Missing));
}

// The records the front-end exports use. Only the two statuses named below are left out: of 5
// images with one Damaged and one CrcCollision, 3 remain, and that is also the count the dialogs
// show.
QList<Image> CatalogueView::playableImages() const
{
    QList<Image> images;
    for (const Image &image : m_images) {
        // A forged CRC-32 is no copy of the dump a front end would show it as.
        if (image.status != CollectionImages::Status::Damaged &&
            image.status != CollectionImages::Status::CrcCollision)
            images << image;
    }
    return images;
}

bool CatalogueView::exportRetroArchPlaylist(const QString &file, const QString &corePath)
{
    // corePath may be empty, as the field in chooseRetroArch() is optional. The core's other
    // members keep their defaults.
    FrontEnds::RetroArchCore core;
    core.path = corePath;
    return writeOrSay(file, FrontEnds::retroArchPlaylist(playableImages(), core));
}

// Does not use writeOrSay(), because writeGamelist() composes and writes the file in one call;
// that whole call runs in the background.
bool CatalogueView::exportGamelist(const QString &file, const QString &romFolder)
{
    // Settings, locations and members are read here, before the background work starts, so the
    // lambda uses nothing but these locals and the file name.
    FrontEnds::GamelistSources sources;
    sources.romFolder = romFolder;
    sources.thumbnailsFolder = AppSettings::instance()->values().thumbnailsFolder;
    sources.cacheFile = Locations::current().cacheFile;
    sources.catalogueFile = m_catalogueFile;
    const QList<Image> images = playableImages();
    const Written written = inBackground<Written>([&] {
        Written result;
        result.ok = FrontEnds::writeGamelist(file, images, sources, &result.error);
        return result;
    });
    if (!written.ok) {
        m_exportLabel->clear();
        QMessageBox::warning(this, tr("Export"),
                             tr("The game list could not be written.\n\n%1").arg(written.error));
        return false;
    }
    m_exportLabel->setText(tr("Written: %1").arg(QDir::toNativeSeparators(file)));
    return true;
}

// Suggests a name in the folder last used for lists, asks, completes the extension and writes. A
// cancelled chooser ends it with no setting changed.
void CatalogueView::chooseCsv()
{
    AppSettings *settings = AppSettings::instance();
    const QString suggested =
        QDir(settings->lastFolder(QStringLiteral("lists")))
            .filePath(show() == Show::Have ? QStringLiteral("have.csv") : QStringLiteral("missing.csv"));
    const QString file = withSuffix(QFileDialog::getSaveFileName(this, tr("Export CSV"), suggested,
                                                                 tr("CSV files (*.csv);;All files (*)")),
                                    QStringLiteral("csv"));
    if (file.isEmpty())
        return;
    // Remembered before the export, so the folder is kept even when the writing fails.
    settings->rememberFolder(QStringLiteral("lists"), file);
    exportCsv(file);
}

// Shares the remembered "lists" folder with chooseCsv(). The name may end in .xml as well: "fix"
// becomes "fix.dat", "fix.xml" is left alone.
void CatalogueView::chooseDat()
{
    AppSettings *settings = AppSettings::instance();
    const QString suggested =
        QDir(settings->lastFolder(QStringLiteral("lists")))
            .filePath(show() == Show::Have ? QStringLiteral("have.dat") : QStringLiteral("fixdat.dat"));
    const QString file =
        withSuffix(QFileDialog::getSaveFileName(this, tr("Export fixdat"), suggested,
                                                tr("DAT files (*.dat *.xml);;All files (*)")),
                   QStringLiteral("dat"));
    if (file.isEmpty())
        return;
    settings->rememberFolder(QStringLiteral("lists"), file);
    exportDat(file);
}

// Asks in two steps, first for the optional core and then for the playlist file. The core is saved
// between the two, so it is kept even if the file chooser is cancelled.
void CatalogueView::chooseRetroArch()
{
    AppSettings *settings = AppSettings::instance();
    QDialog dialog(this);
    dialog.setWindowTitle(tr("RetroArch playlist"));
    auto *core = new QLineEdit(settings->value(CollectorKeys::retroArchCore).toString(), &dialog);
    core->setObjectName(QStringLiteral("coreEdit"));
    core->setPlaceholderText(tr("optional: RetroArch then asks which core"));
    auto *browse = new QPushButton(tr("Browse…"), &dialog);
    connect(browse, &QPushButton::clicked, &dialog, [&dialog, core] {
        const QString chosen = QFileDialog::getOpenFileName(&dialog, tr("PPSSPP core"), core->text(),
                                                            tr("Cores (*.so *.dll *.dylib);;All files (*)"));
        if (!chosen.isEmpty())
            core->setText(QDir::toNativeSeparators(chosen));
    });
    auto *coreRow = new QHBoxLayout;
    coreRow->addWidget(core, 1);
    coreRow->addWidget(browse);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // Accepting only leads on to the file chooser, so the button is named after that step.
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Choose the playlist file…"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *form = new QFormLayout(&dialog);
    form->addRow(new QLabel(imagesText(playableImages().size()) + tr(" as a RetroArch playlist."), &dialog));
    form->addRow(tr("PPSSPP core:"), coreRow);
    form->addRow(buttons);
    dialog.resize(dialog.sizeHint().expandedTo(QSize(480, 0)));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The field may show native separators, while the setting and the export get forward slashes:
    // on Windows "C:\cores\a.dll" is saved as "C:/cores/a.dll".
    const QString corePath = QDir::fromNativeSeparators(core->text().trimmed());
    settings->setValue(CollectorKeys::retroArchCore, corePath);
    const QString suggested =
        QDir(settings->lastFolder(QStringLiteral("playlists"))).filePath(FrontEnds::kRetroArchDatabase);
    const QString file =
        withSuffix(QFileDialog::getSaveFileName(this, tr("RetroArch playlist"), suggested,
                                                tr("RetroArch playlists (*.lpl);;All files (*)")),
                   QStringLiteral("lpl"));
    if (file.isEmpty())
        return;
    settings->rememberFolder(QStringLiteral("playlists"), file);
    exportRetroArchPlaylist(file, corePath);
}

// Follows the steps of chooseRetroArch(), except that the folder is required here, since the paths
// in the list are written relative to it.
void CatalogueView::chooseGamelist()
{
    AppSettings *settings = AppSettings::instance();
    QDialog dialog(this);
    dialog.setWindowTitle(tr("ES-DE game list"));
    auto *folder = new QLineEdit(settings->value(CollectorKeys::esdeRomFolder).toString(), &dialog);
    folder->setObjectName(QStringLiteral("romFolderEdit"));
    folder->setPlaceholderText(tr("the folder ES-DE is given for PSP games"));
    auto *browse = new QPushButton(tr("Browse…"), &dialog);
    connect(browse, &QPushButton::clicked, &dialog, [&dialog, folder] {
        const QString chosen = QFileDialog::getExistingDirectory(&dialog, tr("ROM folder"), folder->text());
        if (!chosen.isEmpty())
            folder->setText(QDir::toNativeSeparators(chosen));
    });
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Choose the list file…"));
    // Stands in for a direct connection to accept(): the dialog stays open until the field holds
    // more than blanks. Only that is checked, not whether the folder exists.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, folder] {
        if (folder->text().trimmed().isEmpty()) {
            QMessageBox::information(&dialog, tr("ES-DE game list"), tr("Choose the ROM folder first."));
            return;
        }
        dialog.accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *form = new QFormLayout(&dialog);
    form->addRow(
        new QLabel(imagesText(playableImages().size()) + tr(" as an ES-DE game list; paths inside the ROM "
                                                            "folder are written relative to it."),
                   &dialog));
    form->addRow(tr("ROM folder:"), folderRow);
    form->addRow(buttons);
    dialog.resize(dialog.sizeHint().expandedTo(QSize(480, 0)));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString romFolder = QDir::fromNativeSeparators(folder->text().trimmed());
    settings->setValue(CollectorKeys::esdeRomFolder, romFolder);
    // The suggestion lies in the ROM folder just saved, so no separate last folder is kept for
    // this export.
    const QString file =
        withSuffix(QFileDialog::getSaveFileName(this, tr("ES-DE game list"),
                                                QDir(romFolder).filePath(QStringLiteral("gamelist.xml")),
                                                tr("Game lists (*.xml);;All files (*)")),
                   QStringLiteral("xml"));
    if (file.isEmpty())
        return;
    exportGamelist(file, romFolder);
}

CatalogueDialog::CatalogueDialog(const QString &catalogueFile, const QList<Image> &images, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Catalogue"));
    m_view = new CatalogueView(catalogueFile, this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so a click on it arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addWidget(buttons);
    // The view's constructor has already queued a comparison without images. This call overtakes
    // it before control returns to the event loop, so only the listing with the real records is
    // shown.
    m_view->setCollection(images);
    resize(900, 600);
}
