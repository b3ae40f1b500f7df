// The catalogue view: what the collection has and misses of a small catalogue,
// counted per dump or per game, filtered, and written out.
#include "gui/collector/catalogueview.h"

#include "collectorfixture.h"
#include "gui/collector/cataloguemodel.h"
#include "gui/common/appsettings.h"
#include "modalcloser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QTreeView>
#include <QtTest>

using namespace CollectorFixture;
using HaveMissing::Counting;
using Show = CatalogueView::Show;

namespace
{
// Three releases of one game, two of another, a game of its own (the catalogue
// keeps each release's region with a game entry of its own; one title makes one game).
QList<Dump> catalogueDumps()
{
    // Sizes rise from 101 to 106 in the order given here, which differs from the order by name and
    // by serial, so the sorting tests can tell the columns apart. Only the second release has
    // hashes, which the DAT export is checked for.
    return {
        {1, "Lumen Drift", "USA", "English", "AAAA0001", "ULUS-10001", 101, "Lumen Drift (USA)"},
        {2, "Lumen Drift", "Europe", "English, French", "AAAA0002", "ULES-00002", 102, "Lumen Drift (Europe)",
         "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef01234567"},
        {3, "Lumen Drift", "Japan", "Japanese", "AAAA0003", "ULJM-00003", 103, "Lumen Drift (Japan)"},
        {4, "Harbour Cat", "Europe", "English", "AAAA0004", "ULES-00004", 104, "Harbour Cat (Europe)"},
        {5, "Harbour Cat", "USA", "English", "AAAA0005", "ULUS-00005", 105, "Harbour Cat (USA)"},
        {6, "Glass City", "Europe", "English", "AAAA0006", "ULES-00006", 106, "Glass City (Europe)"},
    };
}

// Sorted, so a comparison does not depend on the order the view has its rows in. Tests about that
// order collect the names themselves.
QStringList names(const QList<HaveMissing::Row> &rows)
{
    QStringList list;
    for (const HaveMissing::Row &row : rows)
        list << row.dump.name;
    list.sort();
    return list;
}

// Looks through the rows that pass the view's present choices; a dump filtered out gives the text
// at the end, which then appears in the failed comparison.
QString statusOf(const CatalogueView &view, const QString &name)
{
    for (const HaveMissing::Row &row : view.shownRows()) {
        if (row.dump.name == name)
            return CatalogueModel::statusText(row);
    }
    return QStringLiteral("(not shown)");
}

// A file that cannot be opened reads as empty, so a check that some text is absent means something
// only next to one that other text is there.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The tests share one catalogue file, written once, but each builds its own view with its own
// settings. Listings are worked out in the background, so a test calls settle after giving the
// view new data and before it looks at the result.
class CatalogueViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void listsMissingAndHave_data();
    void listsMissingAndHave();
    void columnsSortTheRows_data();
    void columnsSortTheRows();
    void perGameNamesThePreferredRelease();
    void regionFilterAndCounts();
    void choicesSurviveARestart();
    void exportsWriteTheLists();
    void exportButtonAsksForTheFile();
    void frontEndExports();
    void unwritableExportIsSaid();
    void unreadableCatalogueIsSaid();

private:
    // The view once it has shown the listing for what it was last given.
    static void settle(CatalogueView &view) { QTRY_VERIFY_WITH_TIMEOUT(!view.isListing(), 10000); }
    // Matching goes by the CRC and disc ID given here, not by the contents of the paths. DEADBEEF
    // is in no release, but ULES00004 is the disc ID of Harbour Cat (Europe) without its dash, so
    // that file is known by disc ID alone and does not count as the dump. The homebrew matches
    // neither way.
    QList<CollectionImages::Image> collection() const
    {
        // Lumen Drift (USA) held twice, Harbour Cat (Europe) only patched, Glass City held.
        return identify(m_catalogue, {{m_dir.filePath("c/lumen.iso"), "AAAA0001", "ULUS10001"},
                                      {m_dir.filePath("c/lumen copy.cso"), "AAAA0001", "ULUS10001"},
                                      {m_dir.filePath("c/harbour patched.iso"), "DEADBEEF", "ULES00004"},
                                      {m_dir.filePath("c/glass.iso"), "AAAA0006", "ULES00006"},
                                      {m_dir.filePath("c/homebrew.iso"), "12345678", ""}});
    }

    QTemporaryDir m_dir;
    QString m_catalogue;
    // Kept so that choicesSurviveARestart can open the same settings file a second time.
    QString m_settings;
};

void CatalogueViewTest::initTestCase()
{
    m_catalogue = m_dir.filePath("catalogue.db");
    writeCatalogue(m_catalogue, catalogueDumps());
}

// Each test starts from settings of its own.
void CatalogueViewTest::init()
{
    // Qt Test calls init before each data row too, so every row gets a new file name. The view
    // stores its choices in the settings, and with one shared file the filter of one row would
    // reach the next.
    static int run = 0;
    m_settings = m_dir.filePath(QStringLiteral("quindle-%1.ini").arg(++run));
    AppSettings::resetInstance(m_settings);
}

void CatalogueViewTest::listsMissingAndHave_data()
{
    QTest::addColumn<Show>("show");
    // Written in alphabetical order, because names() sorts what it is compared with.
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("missing") << Show::Missing
                             << QStringList{"Harbour Cat (Europe)", "Harbour Cat (USA)",
                                            "Lumen Drift (Europe)", "Lumen Drift (Japan)"};
    QTest::newRow("have") << Show::Have << QStringList{"Glass City (Europe)", "Lumen Drift (USA)"};
    QTest::newRow("all") << Show::All
                         << QStringList{"Glass City (Europe)",  "Harbour Cat (Europe)", "Harbour Cat (USA)",
                                        "Lumen Drift (Europe)", "Lumen Drift (Japan)",  "Lumen Drift (USA)"};
}

// Only verified images hold a dump: a patched copy leaves it missing, marked so.
void CatalogueViewTest::listsMissingAndHave()
{
    QFETCH(Show, show);
    QFETCH(QStringList, shown);

    CatalogueView view(m_catalogue);
    view.setShow(show);
    view.setCollection(collection());
    // The comparison runs on the view's own thread: nothing is there yet.
    QVERIFY(view.isListing());
    settle(view);

    QCOMPARE(names(view.shownRows()), shown);
    auto *table = view.findChild<QAbstractItemView *>("dumpsView");
    QCOMPARE(table->model()->rowCount(), int(shown.size()));
    // Under "have" the Harbour Cat dumps are not among the rows, and statusOf would find nothing
    // to report.
    if (show != Show::Have) {
        QCOMPARE(statusOf(view, "Harbour Cat (Europe)"), QString("modified copy held"));
        QCOMPARE(statusOf(view, "Harbour Cat (USA)"), QString("missing"));
    }
    if (show != Show::Missing)
        QCOMPARE(statusOf(view, "Lumen Drift (USA)"), QString("present"));

    // A new collection is compared afresh.
    view.setCollection({});
    settle(view);
    QCOMPARE(view.listing().held(), 0);
    // With no images all six dumps are missing, so "missing" and "all" both list six and "have"
    // lists none.
    QCOMPARE(int(view.shownRows().size()), show == Show::Have ? 0 : 6);
}

void CatalogueViewTest::columnsSortTheRows_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("shown"); // in the table's order

    const QStringList byName{"Glass City (Europe)",  "Harbour Cat (Europe)", "Harbour Cat (USA)",
                             "Lumen Drift (Europe)", "Lumen Drift (Japan)",  "Lumen Drift (USA)"};
    // The order of catalogueDumps itself, since its sizes go up from 101 to 106.
    QStringList bySize{"Lumen Drift (USA)", "Lumen Drift (Europe)", "Lumen Drift (Japan)",
                       "Harbour Cat (Europe)", "Harbour Cat (USA)", "Glass City (Europe)"};
    QTest::newRow("name") << int(CatalogueModel::Name) << Qt::AscendingOrder << byName;
    QTest::newRow("name, descending") << int(CatalogueModel::Name) << Qt::DescendingOrder
                                      << QStringList(byName.crbegin(), byName.crend());
    QTest::newRow("size, as numbers") << int(CatalogueModel::Size) << Qt::AscendingOrder << bySize;
    QTest::newRow("size, descending") << int(CatalogueModel::Size) << Qt::DescendingOrder
                                      << QStringList(bySize.crbegin(), bySize.crend());
    // The letters decide before the digits: ULES-00002, ULES-00004 and ULES-00006 come first, then
    // ULJM-00003, then ULUS-00005 and ULUS-10001.
    QTest::newRow("serial") << int(CatalogueModel::Serial) << Qt::AscendingOrder
                            << QStringList{"Lumen Drift (Europe)", "Harbour Cat (Europe)", "Glass City (Europe)",
                                           "Lumen Drift (Japan)", "Harbour Cat (USA)", "Lumen Drift (USA)"};
}

// A column sorts the rows, the current row stays the one it was, and a new listing
// (another "Show") comes in the same order.
void CatalogueViewTest::columnsSortTheRows()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, shown);

    CatalogueView view(m_catalogue);
    // The sort is chosen while only the two held dumps are listed, so the four rows that "all"
    // adds later have to take their places in an order already set.
    view.setShow(Show::Have);
    view.setCollection(collection());
    settle(view);
    auto *table = view.findChild<QTreeView *>("dumpsView");
    table->sortByColumn(column, order);
    // Reads the names row by row from the table's model, since names() would sort away the very
    // order being tested.
    const auto shownNames = [&] {
        QStringList list;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            list << table->model()->index(row, CatalogueModel::Name).data().toString();
        return list;
    };
    // There is no settle here: the next line expects the rows at once, so a change of "Show" has
    // to work from the listing already made.
    view.setShow(Show::All);
    QCOMPARE(shownNames(), shown);
    QStringList fromView;
    // shownRows must follow the table's order as well, not just hold the same dumps.
    for (const HaveMissing::Row &row : view.shownRows())
        fromView << row.dump.name;
    QCOMPARE(fromView, shown);

    // The current row follows its dump through a sort.
    table->setCurrentIndex(table->model()->index(shown.indexOf("Harbour Cat (USA)"), 0));
    // Turning the order round moves the current row: by name, Harbour Cat (USA) goes from row 2 to
    // row 3 of the six. The selection has to move along with it instead of staying at its row
    // number.
    table->sortByColumn(column, order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(table->currentIndex().data().toString(), QString("Harbour Cat (USA)"));
    QCOMPARE(shownNames(), QStringList(shown.crbegin(), shown.crend()));
}

// Per game, one row per game: held when any release is, named after the
// preferred release when missing.
void CatalogueViewTest::perGameNamesThePreferredRelease()
{
    CatalogueView view(m_catalogue);
    view.setCounting(Counting::PerGame);
    view.setShow(Show::All);
    view.setPreferredReleases({"Japan"}, {});
    view.setCollection(identify(m_catalogue, {{m_dir.filePath("c/glass.iso"), "AAAA0006", "ULES00006"}}));
    settle(view);
    // Lumen Drift has a Japanese release and is named after it. Harbour Cat has none, so it falls
    // back to its Europe release.
    QCOMPARE(names(view.listing().missing), QStringList({"Harbour Cat (Europe)", "Lumen Drift (Japan)"}));
    QCOMPARE(names(view.listing().present), QStringList({"Glass City (Europe)"}));

    // Both missing games have a USA release, and USA now stands before Europe, so both names
    // change although the collection is the same.
    view.setPreferredReleases({"USA", "Europe"}, {});
    settle(view);
    QCOMPARE(names(view.listing().missing), QStringList({"Harbour Cat (USA)", "Lumen Drift (USA)"}));
    // One game present and two missing make three, where counting per dump would give six.
    QCOMPARE(view.listing().total(), 3);
}

void CatalogueViewTest::regionFilterAndCounts()
{
    CatalogueView view(m_catalogue);
    // Connected before the collection is given, so that the signal of the first listing is caught
    // too.
    QSignalSpy counts(&view, &CatalogueView::countsChanged);
    view.setCollection(collection());
    settle(view);
    // Europe has three dumps with only Glass City held, as the patched Harbour Cat does not count.
    // The USA has two with Lumen Drift held, and its two copies count once.
    const QString all = QStringLiteral("Europe: 1 of 3 · Japan: 0 of 1 · USA: 1 of 2");
    QCOMPARE(view.countsText(), all);
    QVERIFY(!counts.isEmpty());
    QCOMPARE(counts.last().first().toString(), all);
    QVERIFY(view.findChild<QLabel *>("countsLabel")->text().contains(all));

    // The filters offer the catalogue's regions.
    auto *regions = view.findChild<QComboBox *>("regionCombo");
    QStringList offered;
    // Item 0 is the entry that stands before the regions, so the list of regions starts at 1.
    for (int i = 1; i < regions->count(); ++i)
        offered << regions->itemText(i);
    QCOMPARE(offered, QStringList({"Europe", "Japan", "USA"}));

    regions->setCurrentIndex(regions->findText("Europe"));
    settle(view);
    // No "Show" was chosen, so the view lists what is missing, as it does with fresh settings.
    // Glass City is European too but held, and so not here.
    QCOMPARE(names(view.shownRows()), QStringList({"Harbour Cat (Europe)", "Lumen Drift (Europe)"}));
    QCOMPARE(view.countsText(), QStringLiteral("Europe: 1 of 3"));
    QCOMPARE(counts.last().first().toString(), QStringLiteral("Europe: 1 of 3"));

    auto *languages = view.findChild<QComboBox *>("languageCombo");
    // findText gives -1 for a text that is not there, and 0 would be the entry before the
    // languages. "French" occurs in the catalogue only inside "English, French", so the list has
    // to be split to offer it.
    QVERIFY(languages->findText("French") > 0);
    languages->setCurrentIndex(languages->findText("French"));
    settle(view);
    // The region filter is still on, so a row has to pass both.
    QCOMPARE(names(view.shownRows()), QStringList({"Lumen Drift (Europe)"}));
}

void CatalogueViewTest::choicesSurviveARestart()
{
    {
        CatalogueView view(m_catalogue);
        view.setShow(Show::Have);
        view.setCounting(Counting::PerGame);
        view.setRegionFilter("USA");
        view.setLanguageFilter("English");
        view.setPreferredReleases({"Europe", "USA"}, {"French"});
        settle(view);
    }
    // The first view is gone by now. Opening the same file again makes the new view take its
    // choices from what was stored, as after a restart of the program.
    AppSettings::resetInstance(m_settings);
    CatalogueView view(m_catalogue);
    view.setCollection(collection());
    settle(view);
    QCOMPARE(view.show(), Show::Have);
    QCOMPARE(view.counting(), Counting::PerGame);
    QCOMPARE(view.findChild<QComboBox *>("regionCombo")->currentText(), QString("USA"));
    QCOMPARE(view.findChild<QComboBox *>("languageCombo")->currentText(), QString("English"));
    QCOMPARE(names(view.shownRows()), QStringList({"Lumen Drift (USA)"}));
    // Counted per game: Lumen Drift and Harbour Cat each have a USA release, and only the first is
    // held.
    QCOMPARE(view.countsText(), QStringLiteral("USA: 1 of 2"));
}

void CatalogueViewTest::exportsWriteTheLists()
{
    CatalogueView view(m_catalogue);
    view.setCollection(collection());
    settle(view);
    const QString csv = m_dir.filePath("out/missing.csv");
    const QString dat = m_dir.filePath("out/fixdat.dat");
    // The folder must be there beforehand; unwritableExportIsSaid expects an export into a folder
    // that does not exist to fail.
    QDir().mkpath(m_dir.filePath("out"));

    QVERIFY(view.exportCsv(csv));
    // Trimmed first, since a line break at the end of the file would otherwise give one more,
    // empty line to count.
    const QList<QByteArray> lines = readAll(csv).trimmed().split('\n');
    QCOMPARE(lines.size(), 5); // a header and the four missing dumps
    QVERIFY(lines.first().startsWith("name,"));
    QCOMPARE(readAll(csv).count("modified copy held"), 1);
    QVERIFY(readAll(csv).contains("Lumen Drift (Japan)"));
    QVERIFY(!readAll(csv).contains("Glass City"));

    QVERIFY(view.exportDat(dat));
    QXmlStreamReader xml(readAll(dat));
    QStringList games;
    QString category;
    // atEnd also turns true when the reader meets an error, so the loop ends on a broken file as
    // well. The hasError check after it tells that apart from a document read to its end.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("game"))
            games << xml.attributes().value("name").toString();
        else if (xml.isStartElement() && xml.name() == QLatin1String("category"))
            category = xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    games.sort();
    QCOMPARE(games, QStringList({"Harbour Cat (Europe)", "Harbour Cat (USA)", "Lumen Drift (Europe)",
                                 "Lumen Drift (Japan)"}));
    QCOMPARE(category, QString("fixdat"));
    // The SHA-1 of Lumen Drift (Europe), which has to travel from the catalogue through the
    // listing into the file.
    QVERIFY(readAll(dat).contains("0123456789abcdef0123456789abcdef01234567"));

    // While the held dumps are shown, the lists are of them.
    view.setShow(Show::Have);
    QVERIFY(view.exportDat(dat));
    QVERIFY(readAll(dat).contains("Glass City (Europe)"));
    QVERIFY(!readAll(dat).contains("Lumen Drift (Japan)"));
    QVERIFY(view.exportCsv(csv));
    // A header and two held dumps. Lumen Drift (USA) is held as two files but takes one line.
    QCOMPARE(readAll(csv).trimmed().split('\n').size(), 3);
}

// The button asks where, and the file goes where the user said.
void CatalogueViewTest::exportButtonAsksForTheFile()
{
    CatalogueView view(m_catalogue);
    view.setCollection(collection());
    settle(view);
    const QString chosen = m_dir.filePath("chosen");
    // Set up before the click, because click() does not return until the file dialog it opens has
    // been closed.
    onNextModal([chosen](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        dialog->selectFile(chosen);
        // QFileDialog makes accept() protected while it is public in QDialog, hence the cast. The
        // call is virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    view.findChild<QPushButton *>("exportCsvButton")->click();
    // The extension the format needs is added.
    QVERIFY(QFile::exists(chosen + ".csv"));
    QVERIFY(readAll(chosen + ".csv").contains("Harbour Cat (USA)"));
}

void CatalogueViewTest::frontEndExports()
{
    QList<CollectionImages::Image> images = collection();
    // Added after identify, so it has neither CRC nor catalogue match; its status is what the
    // exports have to leave it out by.
    CollectionImages::Image damaged;
    damaged.path = m_dir.filePath("c/damaged.cso");
    damaged.status = CollectionImages::Status::Damaged;
    images << damaged;
    CatalogueView view(m_catalogue);
    view.setCollection(images);
    settle(view);

    const QString playlist = m_dir.filePath("out/psp.lpl");
    QDir().mkpath(m_dir.filePath("out"));
    QVERIFY(view.exportRetroArchPlaylist(playlist, "/cores/ppsspp_libretro.so"));
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(readAll(playlist), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray items = json.object().value("items").toArray();
    // These lists are of files, not dumps: both copies of Lumen Drift, the patched Harbour Cat and
    // the homebrew are in, together with Glass City.
    QCOMPARE(items.size(), 5); // every image but the damaged one
    QStringList paths;
    for (const QJsonValue &item : items) {
        paths << item.toObject().value("path").toString();
        QCOMPARE(item.toObject().value("core_path").toString(), QString("/cores/ppsspp_libretro.so"));
    }
    QVERIFY(paths.contains(m_dir.filePath("c/glass.iso")));
    QVERIFY(!paths.contains(damaged.path));

    const QString gamelist = m_dir.filePath("c/gamelist.xml");
    QVERIFY(QDir().mkpath(m_dir.filePath("c")));
    ModalCloser closer;
    // The second argument is the folder the paths are written relative to, which is why
    // c/glass.iso is expected as "./glass.iso" below.
    QVERIFY(view.exportGamelist(gamelist, m_dir.filePath("c")));
    // The export succeeds without putting up any message box.
    QCOMPARE(closer.texts(), QStringList());
    QXmlStreamReader xml(readAll(gamelist));
    QStringList games;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("path"))
            games << xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(games.size(), 5);
    QVERIFY(games.contains("./glass.iso"));
}

// A list that cannot be written is said, and nothing is left half-written.
void CatalogueViewTest::unwritableExportIsSaid()
{
    CatalogueView view(m_catalogue);
    view.setCollection(collection());
    settle(view);
    const QString target = m_dir.filePath("no such folder/missing.csv");
    // Has to exist before the export, which puts up its warning while exportCsv is still running.
    ModalCloser closer;
    QVERIFY(!view.exportCsv(target));
    QCOMPARE(closer.boxes().size(), 1);
    QCOMPARE(closer.boxes().first().icon, QMessageBox::Warning);
    // The folder's name in the text shows that the message says which file could not be written.
    QVERIFY(closer.boxes().first().text.contains("no such folder"));
    QVERIFY(!QFileInfo::exists(target));
}

void CatalogueViewTest::unreadableCatalogueIsSaid()
{
    CatalogueView view(m_dir.filePath("absent.db"));
    view.setCollection(collection());
    // The listing ends when the catalogue cannot be opened too, with nothing in it, so waiting for
    // it works here as well.
    settle(view);
    QCOMPARE(view.listing().total(), 0);
    QVERIFY(view.findChild<QLabel *>("countsLabel")->text().startsWith("The catalogue cannot be read"));

    // A catalogue that appears later is read.
    view.setCatalogueFile(m_catalogue);
    settle(view);
    QCOMPARE(view.listing().total(), 6);
}

// There is no main here. The caller gets a new test object to run, and owns it.
QObject *createCatalogueViewTest()
{
    return new CatalogueViewTest;
}

#include "tst_catalogueview.moc"
