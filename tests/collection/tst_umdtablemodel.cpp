/*
 * Checks the table of disc images and its filter proxy by comparing the texts a user would see.
 * The first tests write games and releases to the catalogue and image rows to the cache, load them
 * through the scanner's cached path and read the cells back. The later ones skip the databases:
 * they hand the model image records and library records made up here, then look through the proxy
 * or at single rows. A new workspace is set up before each test and dropped after it, so no case
 * builds on another.
 */
#include "gui/collection/umdfilterproxy.h"
#include "gui/collection/umdtablemodel.h"

#include "collectionfixture.h"
#include "core/collection/umddetails.h"
#include "core/collection/umdscan.h"
#include "hiddentext.h"

#include <QCryptographicHash>
#include <QIcon>

using namespace CollectionFixture;

namespace
{

// One visible row as the user reads it.
QString rowText(const QAbstractItemModel &model, int row)
{
    // Seven cells, from the first column to the status. An empty cell keeps its place between the
    // bars, so "|1|||||Unknown" is an image with no GameID, the title 1 and four empty cells
    // before its status.
    QStringList cells;
    for (int column = 0; column <= umdTableModel::StatusColumn; ++column)
        cells << model.index(row, column).data().toString();
    return cells.join(QLatin1Char('|'));
}

// Sorted, because the tests do not fix the order of the model's rows. The expected lists must
// therefore be written in sorted order too. Equal rows stay, so two copies of a file count as two.
QStringList allRows(const QAbstractItemModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << rowText(model, row);
    rows.sort();
    return rows;
}

// The model filled as the program fills it at start: the cached images of the
// UMD folder "/umd", without looking at any file.
void refresh(umdTableModel &model)
{
    // The scanner is given the names of the databases, not the connections the tests write
    // through.
    UmdScan::Scanner scanner(collectionDb().databaseName(), gameDb().databaseName());
    QList<CollectionImages::Image> images;
    // The result goes on to the model with the images, so the model is told whether the load
    // worked and not just that the list is empty. catalogueWithoutTables() covers a catalogue that
    // cannot open.
    const bool readable = scanner.loadCached({QStringLiteral("/umd")}, true, &images);
    model.setImages(images, readable);
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each data row. A slot
// whose name ends in _data fills the table for the slot of the same name without the ending, so
// the two must be renamed together.
class TestUmdTableModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void keysOfRow();
    void headers();
    void regionFlags_data();
    void regionFlags();
    void refreshTwice();
    void refreshUpdatesInPlace();
    void manyRowsArriveInSlices();
    void catalogueWithoutTables();
    void hostileTextsShowPlain();
    void filters_data();
    void filters();
    void libraryColumns();
    void duplicatesNamedAsQuindleScanNames_data();
    void duplicatesNamedAsQuindleScanNames();
    void playTimeText_data();
    void playTimeText();

private:
    // Held by pointer so that cleanup() can end it and catalogueWithoutTables() can put another
    // kind of workspace in its place.
    std::unique_ptr<TestWorkspace> m_workspace;
};

void TestUmdTableModel::init()
{
    // Comes before every data row, so the cases can use the same keys again, such as game 7 and
    // release 1.
    m_workspace = std::make_unique<TestWorkspace>();
    openCatalogue();
}

void TestUmdTableModel::cleanup()
{
    // Qt Test also calls this after a row that failed, so a failure leaves no workspace behind for
    // the next row.
    m_workspace.reset();
}

void TestUmdTableModel::rows_data()
{
    QTest::addColumn<QList<Game>>("games");
    // A release is its key, its game's key, the CRC, its number, disc ID, firmware and type. Where
    // the last three are left out, the expected rows show ULES-00001, 1.50 and ISO; a game given
    // no region shows Europe.
    QTest::addColumn<QList<Release>>("releases");
    QTest::addColumn<QStringList>("cache"); // crc, with a leading "-" for a file outside the UMD folders
    QTest::addColumn<QStringList>("expected");

    const Game zelda{7, "Seven"};
    const Game big{12345, "Big", "Japan"};
    // The GameID joins the game's key in four digits and the release's number in two: game 7 and
    // number 3 give 0007.03.
    QTest::newRow("identified") << QList<Game>{zelda} << QList<Release>{{1, 7, "0A0B0C0D", 3}}
                                << QStringList{"0A0B0C0D"}
                                << QStringList{"0007.03|Seven|ULES-00001|Europe|1.50|ISO|Verified"};
    // Every available image is listed; one the catalogue does not know under its file name.
    QTest::newRow("unknown crc") << QList<Game>{zelda} << QList<Release>{{1, 7, "0A0B0C0D", 3}}
                                 << QStringList{"FFFFFFFF"} << QStringList{"|1|||||Unknown"};
    // The catalogue's CRC is in small letters and the cache's in capitals; they must still match,
    // or the image would be listed as unknown.
    QTest::newRow("lower-case catalogue crc")
        << QList<Game>{zelda} << QList<Release>{{1, 7, "0a0b0c0d", 3}} << QStringList{"0A0B0C0D"}
        << QStringList{"0007.03|Seven|ULES-00001|Europe|1.50|ISO|Verified"};
    QTest::newRow("outside the folders never shows")
        << QList<Game>{zelda} << QList<Release>{{1, 7, "0A0B0C0D", 3}} << QStringList{"-0A0B0C0D"}
        << QStringList{};
    // Both releases match the one image, yet it must give a single row, filled wholly from release
    // 1. A plain join of the tables would give two.
    QTest::newRow("crc of two releases: the first")
        << QList<Game>{zelda, big}
        << QList<Release>{{1, 7, "11111111", 1, "ULES-00007"},
                          {2, 12345, "11111111", 123, "ULJM-12345", "2.00", "CSO"}}
        << QStringList{"11111111"} << QStringList{"0007.01|Seven|ULES-00007|Europe|1.50|ISO|Verified"};
    // The two images stay two rows, and both are marked as duplicates, not just the second.
    QTest::newRow("same file twice in two folders")
        << QList<Game>{zelda} << QList<Release>{{1, 7, "0A0B0C0D", 0}} << QStringList{"0A0B0C0D", "0A0B0C0D"}
        << QStringList{"0007.00|Seven|ULES-00001|Europe|1.50|ISO|Verified, duplicate",
                       "0007.00|Seven|ULES-00001|Europe|1.50|ISO|Verified, duplicate"};
    // Key 10000 has five digits and keeps the last four, so it shows as 0000.01. Two games can
    // thus share a GameID text; code that needs the game itself has to read the key column, which
    // keysOfRow() checks.
    QTest::newRow("long numbers keep their last digits")
        << QList<Game>{{10000, "Ten"}, {5, "Five"}}
        << QList<Release>{{1, 10000, "22222222", 1}, {2, 5, "33333333", 0}}
        << QStringList{"22222222", "33333333"}
        << QStringList{"0000.01|Ten|ULES-00001|Europe|1.50|ISO|Verified",
                       "0005.00|Five|ULES-00001|Europe|1.50|ISO|Verified"};
    // An empty CRC must match no release. The image is still listed, under its file name.
    QTest::newRow("not read: no crc") << QList<Game>{zelda} << QList<Release>{{1, 7, "0A0B0C0D", 3}}
                                      << QStringList{""} << QStringList{"|1|||||Unknown"};
}

void TestUmdTableModel::rows()
{
    QFETCH(QList<Game>, games);
    QFETCH(QList<Release>, releases);
    QFETCH(QStringList, cache);
    QFETCH(QStringList, expected);

    for (const Game &game : games)
        addGame(game);
    for (const Release &release : releases)
        addRelease(release);
    // The id also names the file, so the first image is 1.iso. That is where the title 1 comes
    // from in the rows for unknown images.
    int id = 1;
    for (const QString &crc : cache) {
        // A first entry of "-0A0B0C0D" becomes /elsewhere/1.iso with the CRC 0A0B0C0D. The mark is
        // cut off so that the CRC does match the catalogue, and the folder alone keeps the image
        // out.
        const bool inside = !crc.startsWith(QLatin1Char('-'));
        addCacheRow(id, QStringLiteral("%1/%2.iso").arg(inside ? "/umd" : "/elsewhere").arg(id),
                    inside ? crc : crc.mid(1));
        ++id;
    }

    umdTableModel model;
    refresh(model);
    // Holds for the case with no rows too: a table without images keeps its columns.
    QCOMPARE(model.columnCount(), 17);
    QCOMPARE(allRows(model), expected);
}

void TestUmdTableModel::keysOfRow()
{
    // Game, release, image and release number all differ (42, 77, 5 and 2), so a key read from the
    // wrong column cannot pass by chance.
    addGame({42, "Answer"});
    addRelease({77, 42, "ABCDEF01", 2});
    addCacheRow(5, QStringLiteral("/umd/a.iso"), QStringLiteral("ABCDEF01"));

    umdTableModel model;
    refresh(model);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, umdTableModel::GameKeyColumn).data().toUInt(), 42u);
    QCOMPARE(model.index(0, umdTableModel::CacheKeyColumn).data().toUInt(), 5u);
    QCOMPARE(model.index(0, umdTableModel::ReleaseKeyColumn).data().toUInt(), 77u);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("0042.02"));
}

void TestUmdTableModel::headers()
{
    umdTableModel model;
    refresh(model);
    QCOMPARE(model.columnCount(), 17);
    // Fourteen titles for seventeen columns: the last three must have no header at all.
    const QStringList expected{"GameID",    "Title",       "Disc ID", "Region", "FW",   "Type",
                               "Status",    "File",        "Size",    "Format", "Play time",
                               "Last played", "\u2605", "Plays"};
    for (int section = 0; section < 17; ++section) {
        const QVariant header = model.headerData(section, Qt::Horizontal);
        // value() gives an empty string past the end of the list, which lets the loop run on to
        // section 16. An invalid header also reads as empty text, so the next check is needed to
        // tell a missing header from an empty one.
        QCOMPARE(header.toString(), expected.value(section));
        QCOMPARE(header.isValid(), section < 14);
        QVERIFY(!model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!model.headerData(section, Qt::Horizontal, Qt::DecorationRole).isValid());
    }
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
}

void TestUmdTableModel::regionFlags_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("flag");
    QTest::newRow("German") << "German" << true;
    QTest::newRow("South Korea") << "South Korea" << true;
    // The name has to match exactly: "German" has a flag while "Germany" has none, and the letter
    // case counts, as the next row shows. The text of the cell stays as the catalogue has it
    // either way.
    QTest::newRow("Germany") << "Germany" << false;
    QTest::newRow("south korea") << "south korea" << false;
    QTest::newRow("empty") << "" << false;
}

void TestUmdTableModel::regionFlags()
{
    QFETCH(QString, region);
    QFETCH(bool, flag);
    // Rows that expect no flag are not skipped, since they hold with or without the pictures.
    if (flag && !QFile::exists(umdTableModel::flagResource(region)))
        QSKIP("flag pictures are not compiled in");

    addGame({1, "One", region});
    addRelease({1, 1, "44444444"});
    addCacheRow(1, QStringLiteral("/umd/a.iso"), QStringLiteral("44444444"));
    umdTableModel model;
    refresh(model);
    QCOMPARE(model.rowCount(), 1);

    const QModelIndex regionCell = model.index(0, umdTableModel::RegionColumn);
    QCOMPARE(regionCell.data().toString(), region);
    const QVariant decoration = regionCell.data(Qt::DecorationRole);
    // The region cell gives an icon even where there is no flag, so its type says nothing about a
    // match. The drawn pixmap does.
    QCOMPARE(decoration.metaType(), QMetaType::fromType<QIcon>());
    // Without a matching picture the icon draws nothing.
    QCOMPARE(!decoration.value<QIcon>().pixmap(16, 16).isNull(), flag);
    // No other column but the status carries a picture.
    QCOMPARE(model.index(0, umdTableModel::StatusColumn).data(Qt::DecorationRole).metaType(),
             QMetaType::fromType<QIcon>());
    for (int column = 0; column < model.columnCount(); ++column) {
        if (column != umdTableModel::RegionColumn && column != umdTableModel::StatusColumn)
            QVERIFY(!model.index(0, column).data(Qt::DecorationRole).isValid());
    }
}

void TestUmdTableModel::refreshTwice()
{
    addGame({1, "One"});
    addRelease({1, 1, "55555555"});
    addCacheRow(1, QStringLiteral("/umd/a.iso"), QStringLiteral("55555555"));
    umdTableModel first;
    refresh(first);
    // The second attach fails (the alias is taken); the query still works.
    umdTableModel second;
    refresh(second);
    QCOMPARE(second.rowCount(), 1);
}

void TestUmdTableModel::refreshUpdatesInPlace()
{
    addGame({1, "One"});
    addGame({2, "Two"});
    addRelease({1, 1, "11111111"});
    addRelease({2, 2, "22222222"});
    addCacheRow(1, QStringLiteral("/umd/a.iso"), QStringLiteral("11111111"));
    addCacheRow(2, QStringLiteral("/umd/b.iso"), QStringLiteral("22222222"));
    umdTableModel model;
    refresh(model);
    QCOMPARE(model.rowCount(), 2);
    // The order of the rows is not fixed. With two rows, "Two" is in the second if it is not in
    // the first.
    const int twoRow = model.index(0, umdTableModel::TitleColumn).data() == QStringLiteral("Two") ? 0 : 1;
    // A persistent index follows its row through inserts and removals but is made invalid by a
    // model reset. It stands here for a view's selection.
    const QPersistentModelIndex two = model.index(twoRow, umdTableModel::TitleColumn);

    // One image goes, one comes, one game is renamed in the catalogue.
    QSqlQuery change(gameDb());
    // Changes the catalogue alone; the cached image 2 stays as it was. The model must therefore
    // compare the shown values as well, not just which images came and went.
    QVERIFY(change.exec(QStringLiteral("UPDATE advpsp SET title='Two, again' WHERE id=2")));
    QSqlQuery remove(collectionDb());
    QVERIFY(remove.exec(QStringLiteral("DELETE FROM cache WHERE id=1")));
    addGame({3, "Three"});
    addRelease({3, 3, "33333333"});
    addCacheRow(3, QStringLiteral("/umd/c.iso"), QStringLiteral("33333333"));

    // Set up after the first fill, so it counts resets of the second refresh only.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    refresh(model);
    QCOMPARE(resets.count(), 0);
    // Two again, but not the same two: image 1 left and image 3 came, so the count alone proves
    // little and the titles are compared below.
    QCOMPARE(model.rowCount(), 2);
    // The row a view had selected is still there, with its new values.
    QVERIFY(two.isValid());
    QCOMPARE(two.data().toString(), QStringLiteral("Two, again"));
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row)
        titles << model.index(row, umdTableModel::TitleColumn).data().toString();
    titles.sort();
    QCOMPARE(titles, (QStringList{"Three", "Two, again"}));
}

void TestUmdTableModel::manyRowsArriveInSlices()
{
    constexpr int count = 2500;
    // A copy of a QSqlDatabase refers to the same connection, so a transaction begun on it covers
    // what is written through that connection elsewhere.
    QSqlDatabase game = gameDb();
    QSqlDatabase cache = collectionDb();
    // Without these, each of the 2,500 inserts into a table would be a commit of its own, which is
    // slow.
    game.transaction();
    cache.transaction();
    for (int i = 1; i <= count; ++i) {
        // Eight hex digits made from the number, so that every image has its own CRC and none is a
        // duplicate: 2500 becomes 000009C4.
        const QString crc = QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        addGame({i, QStringLiteral("Game %1").arg(i)});
        addRelease({i, i, crc});
        addCacheRow(i, QStringLiteral("/umd/%1.iso").arg(i), crc);
    }
    game.commit();
    cache.commit();

    umdTableModel model;
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    refresh(model);
    // Counted as soon as refresh() returns, so all slices must be in by then and not left for a
    // later event.
    QCOMPARE(model.rowCount(), count);
    // Three signals for 2,500 rows fit equal slices of 834 to 1,249 rows, with a shorter last one.
    // A slice size outside that range needs another count here and below.
    QCOMPARE(inserts.count(), 3); // even the first fill comes in slices, the window responding between them
    refresh(model);
    QCOMPARE(model.rowCount(), count); // nothing twice

    // Rows that come to a filled table arrive in slices, every one once.
    QSqlQuery remove(cache);
    // Moves the images out of the folder by their path; their ids and CRCs stay, so the same
    // images can come back.
    QVERIFY(remove.exec(QStringLiteral("UPDATE cache SET path = replace(path, '/umd/', '/away/')")));
    refresh(model);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(remove.exec(QStringLiteral("UPDATE cache SET path = replace(path, '/away/', '/umd/')")));
    refresh(model);
    // Three from the first fill and three from the rows coming back. The refresh in between, with
    // nothing new, must have inserted none.
    QCOMPARE(inserts.count(), 6);
    // Collects the keys in a set, so a key that came twice counts once and 2,500 different images
    // have to be there.
    QSet<uint> keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys.insert(model.index(row, umdTableModel::CacheKeyColumn).data().toUInt());
    QCOMPARE(keys.size(), count);
}

void TestUmdTableModel::catalogueWithoutTables()
{
    // Ended first on purpose: the assignment alone would build the new workspace while the old one
    // still existed.
    m_workspace.reset();
    m_workspace = std::make_unique<TestWorkspace>(false); // no data/: the catalogue cannot open
    openDatabases();
    umdTableModel model;
    refresh(model);
    QCOMPARE(model.rowCount(), 0);
    // No columns either, unlike a readable catalogue without images, which keeps its seventeen.
    // This is how the two states differ in the model.
    QCOMPARE(model.columnCount(), 0);
}

// A catalogue's names and file names with overrides, escapes, bells, tabs and line
// breaks: no cell, tip or detail shows one.
void TestUmdTableModel::hostileTextsShowPlain()
{
    // The hidden characters are spread over the fields, such as a right-to-left override in the
    // region and a bell further on, so that a single field passed on as it is fails the test.
    addGame({7, kHostileName, QStringLiteral("Eu\u202Erope"), QStringLiteral("Ga\x1bme"), 1, 1,
             QStringLiteral("1\a"), QStringLiteral("<p>") + kHostileName + QStringLiteral("</p>")});
    addRelease({1, 7, "0A0B0C0D", 3, QStringLiteral("ULES\u202E-00001"), QStringLiteral("1.\a50"),
                QStringLiteral("IS\tO")});
    // Two files of the same CRC, so the texts for duplicates are checked along with the plain
    // ones.
    addCacheRow(1, QStringLiteral("/umd/") + kHostileName + QStringLiteral(".iso"), "0A0B0C0D");
    addCacheRow(2, QStringLiteral("/umd/") + kHostileName + QStringLiteral(" copy.iso"), "0A0B0C0D");
    // Unknown: its file name stands for its title.
    addCacheRow(3, QStringLiteral("/umd/\u202Eosi.exe\x1b\a.iso"), "FFFFFFFF");

    umdTableModel model;
    refresh(model);
    QCOMPARE(model.rowCount(), 3);
    QStringList titles;
    for (int row = 0; row < model.rowCount(); ++row) {
        titles << model.index(row, umdTableModel::TitleColumn).data().toString();
        for (int column = 0; column < umdTableModel::ColumnCount; ++column) {
            // A cell without a tip gives an empty string here, which passes.
            for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
                const QString text = model.index(row, column).data(role).toString();
                QVERIFY2(hiddenCharacters(text).isEmpty(),
                         qPrintable(QStringLiteral("row %1, column %2, role %3: %4")
                                        .arg(row)
                                        .arg(column)
                                        .arg(role)
                                        .arg(hiddenCharacters(text))));
            }
        }
    }
    // The expected list is in sorted order, so a changed sample name must still be shown with a
    // text that sorts before "osi.exe", or the list below has to change with it.
    titles.sort();
    QCOMPARE(titles, (QStringList{kHostileNameShown, kHostileNameShown, QStringLiteral("osi.exe")}));

    // The details panel's catalogue texts.
    const std::optional<UmdDetails::Game> game = UmdDetails::queryGame(7);
    // QVERIFY leaves the test when the game was not found, so the empty optional is never read
    // below.
    QVERIFY(game);
    QCOMPARE(game->title, kHostileNameShown);
    for (const QString &text : {game->type, game->discId, game->region, game->firmware, game->multiplayer})
        QCOMPARE(hiddenCharacters(text), QString());
    QCOMPARE(hiddenCharacters(game->description, true), QString());
    const std::optional<UmdDetails::Image> release = UmdDetails::queryImage(1);
    QVERIFY(release);
    // The tab turns into a space and is not just dropped, so the words on either side of it do not
    // run together.
    QCOMPARE(release->isoType, QStringLiteral("IS O"));
}

// Gives a runner in another source file access to the class, which is defined only here. The
// object has no parent, so the caller has to delete it.
QObject *createUmdTableModelTest()
{
    return new TestUmdTableModel;
}

namespace
{
// The SHA-1 that stands for a CRC's content in these rows ("forged": another content).
QString sha1Of(const QString &crc, const char *content = "")
{
    // sha1Of("AAAA0001") hashes that text itself, and with "forged" it hashes "AAAA0001forged".
    // Records of one CRC thus share a content unless a test asks for another.
    return QString::fromLatin1(
        QCryptographicHash::hash(crc.toLatin1() + content, QCryptographicHash::Sha1).toHex());
}

// Starts from an image not yet scanned and fills in what a scan would have found, so no file or
// database is needed.
CollectionImages::Image record(const QString &name, CollectionImages::Status status, const QString &crc,
                               const QString &region = QString(), const char *content = "")
{
    CollectionImages::Image image = CollectionImages::pendingImage(QStringLiteral("/umd/") + name, 1000);
    image.scanned = true;
    image.status = status;
    image.crc32 = crc;
    // Without a CRC there is no hash either. Otherwise all unread images would carry the hash of
    // an empty text and look like one content.
    image.sha1 = crc.isEmpty() ? QString() : sha1Of(crc, content);
    image.region = region;
    return image;
}

// A small collection with one of each kind a collector filters by.
void fillCollection(umdTableModel &model)
{
    using CollectionImages::Status;
    // The order matters: the lines below pick c.chd and f.iso as 2 and 5, and libraryColumns()
    // reads rows 0, 4 and 6. Add new images at the end, and expect the lists in filters_data() to
    // change with them.
    QList<CollectionImages::Image> images{record("a.iso", Status::Verified, "AAAA0001", "Europe"),
                                          record("b.cso", Status::Modified, "BBBB0002", "USA"),
                                          record("c.chd", Status::Unknown, "CCCC0003"),
                                          record("d.7so", Status::Damaged, QString()),
                                          record("e.zso", Status::Verified, "AAAA0001", "Europe"),
                                          record("f.iso", Status::Unknown, "FFFF0006"),
                                          // a.iso's CRC, forged onto another content
                                          record("g.iso", Status::CrcCollision, "AAAA0001", QString(), "forged")};
    images[2].playsBadly = QStringLiteral("hunks of 4096 bytes, not 2048");
    images[5].offline = true;
    model.setImages(images);
    GameRecord favourite;
    favourite.favourite = true;
    GameRecord hidden;
    hidden.hidden = true;
    // The library is keyed by content, so the one favourite record stars both a.iso and e.zso.
    // g.iso has their CRC but another hash and gets nothing.
    model.setLibrary({{sha1Of("AAAA0001"), favourite}, {sha1Of("BBBB0002"), hidden}});
}

QStringList shownFiles(const QAbstractItemModel &model)
{
    QStringList files;
    for (int row = 0; row < model.rowCount(); ++row)
        files << model.index(row, umdTableModel::FileColumn).data().toString();
    files.sort();
    return files;
}
} // namespace

void TestUmdTableModel::filters_data()
{
    QTest::addColumn<int>("show");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("showOffline");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    using P = umdFilterProxy;
    // b.cso is hidden: only "Hidden" shows it.
    QTest::newRow("all") << int(P::ShowAll) << ""
                         << "" << true << "" << QStringList{"a.iso", "c.chd", "d.7so", "e.zso", "f.iso", "g.iso"};
    QTest::newRow("verified") << int(P::ShowVerified) << ""
                              << "" << true << "" << QStringList{"a.iso", "e.zso"};
    // Everything but the two verified images, and still without b.cso, as being hidden outweighs
    // the match.
    QTest::newRow("not verified") << int(P::ShowNotVerified) << ""
                                  << "" << true << "" << QStringList{"c.chd", "d.7so", "f.iso", "g.iso"};
    // b.cso is the one modified image and it is hidden, so nothing is left.
    QTest::newRow("modified, hidden") << int(P::ShowModified) << ""
                                      << "" << true << "" << QStringList{};
    QTest::newRow("unknown") << int(P::ShowUnknown) << ""
                             << "" << true << "" << QStringList{"c.chd", "f.iso"};
    QTest::newRow("damaged") << int(P::ShowDamaged) << ""
                             << "" << true << "" << QStringList{"d.7so"};
    QTest::newRow("CRC collisions") << int(P::ShowCrcCollisions) << ""
                                    << "" << true << "" << QStringList{"g.iso"};
    // g.iso shares the CRC of these two but not their content, so it does not count as a copy.
    QTest::newRow("duplicates") << int(P::ShowDuplicates) << ""
                                << "" << true << "" << QStringList{"a.iso", "e.zso"};
    // Offline images are switched off here, yet this filter must show them all the same, or it
    // could never show anything.
    QTest::newRow("offline") << int(P::ShowOfflineOnly) << ""
                             << "" << false << "" << QStringList{"f.iso"};
    QTest::newRow("offline not shown")
        << int(P::ShowAll) << ""
        << "" << false << "" << QStringList{"a.iso", "c.chd", "d.7so", "e.zso", "g.iso"};
    QTest::newRow("favourites") << int(P::ShowFavourites) << ""
                                << "" << true << "" << QStringList{"a.iso", "e.zso"};
    QTest::newRow("hidden") << int(P::ShowHidden) << ""
                            << "" << true << "" << QStringList{"b.cso"};
    QTest::newRow("plays badly") << int(P::ShowPlaysBadly) << ""
                                 << "" << true << "" << QStringList{"c.chd"};
    QTest::newRow("format") << int(P::ShowAll) << "ZSO"
                            << "" << true << "" << QStringList{"e.zso"};
    QTest::newRow("region") << int(P::ShowAll) << ""
                            << "Europe" << true << "" << QStringList{"a.iso", "e.zso"};
    // The conditions add up: verified and Europe leave a.iso and e.zso, and the format then takes
    // away e.zso.
    QTest::newRow("region and format") << int(P::ShowVerified) << "ISO"
                                       << "Europe" << true << "" << QStringList{"a.iso"};
    QTest::newRow("search within a filter") << int(P::ShowDuplicates) << ""
                                            << "" << true << "e.z" << QStringList{"e.zso"};
}

void TestUmdTableModel::filters()
{
    QFETCH(int, show);
    QFETCH(QString, format);
    QFETCH(QString, region);
    QFETCH(bool, showOffline);
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    umdTableModel model;
    fillCollection(model);
    umdFilterProxy proxy;
    // The images are in place before any filter is set, so each setter has to filter rows the
    // proxy already has.
    proxy.setSourceModel(&model);
    proxy.setShow(umdFilterProxy::Show(show));
    proxy.setFormat(format);
    proxy.setRegion(region);
    proxy.setShowOffline(showOffline);
    proxy.setSearchText(search);
    QCOMPARE(shownFiles(proxy), expected);
}

// Play time, last played and the star come from the library by content (SHA-1), and
// follow it when a record of it changes (every image of that content, not a file
// forged to its CRC).
void TestUmdTableModel::libraryColumns()
{
    umdTableModel model;
    fillCollection(model);
    umdFilterProxy proxy;
    proxy.setSourceModel(&model);
    QCOMPARE(model.index(0, umdTableModel::FavouriteColumn).data().toString(), QStringLiteral("\u2605"));
    // This image has a library record, but no play time and no plays in it. Both cells must then
    // be empty and not show a zero.
    QCOMPARE(model.index(0, umdTableModel::PlayTimeColumn).data().toString(), QString());
    QCOMPARE(model.index(0, umdTableModel::PlayCountColumn).data().toString(), QString());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    GameRecord played;
    played.playSeconds = 3 * 3600 + 5 * 60;
    played.lastPlayed = QDateTime(QDate(2026, 12, 1), QTime(20, 0), Qt::UTC);
    played.playCount = 4;
    // The new record replaces the old one as a whole. It does not set the favourite mark, so the
    // star that a.iso and e.zso had must go, as the loop below checks.
    model.setLibraryRecord(sha1Of("AAAA0001"), played);
    QCOMPARE(changed.size(), 2); // a.iso and e.zso, not g.iso forged to their CRC
    QCOMPARE(model.index(6, umdTableModel::PlayTimeColumn).data().toString(), QString());
    QVERIFY(!model.index(6, umdTableModel::StatusColumn).data(umdTableModel::FavouriteRole).toBool());
    for (int row : {0, 4}) {
        QCOMPARE(model.index(row, umdTableModel::PlayTimeColumn).data().toString(),
                 QStringLiteral("3 h 05 min"));
        QVERIFY(!model.index(row, umdTableModel::LastPlayedColumn).data().toString().isEmpty());
        QCOMPARE(model.index(row, umdTableModel::FavouriteColumn).data().toString(), QString());
        QCOMPARE(model.index(row, umdTableModel::PlayCountColumn).data().toString(), QStringLiteral("4"));
    }
    proxy.sort(umdTableModel::PlayCountColumn, Qt::DescendingOrder);
    QCOMPARE(proxy.index(0, umdTableModel::PlayCountColumn).data().toString(), QStringLiteral("4"));
    // Recently played first: sorted by last played, descending.
    proxy.sort(umdTableModel::LastPlayedColumn, Qt::DescendingOrder);
    // The two played images share one time, so either may come first. The test asks only that they
    // fill the first two rows and that the third is empty.
    for (int row : {0, 1})
        QVERIFY(!proxy.index(row, umdTableModel::LastPlayedColumn).data().toString().isEmpty());
    QVERIFY(proxy.index(2, umdTableModel::LastPlayedColumn).data().toString().isEmpty());
}

void TestUmdTableModel::playTimeText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    // No play time gives an empty text. From 1 to 59 seconds the text is in seconds, and from 60
    // on in minutes.
    QTest::newRow("never") << qint64(0) << "";
    QTest::newRow("5 s") << qint64(5) << "5 s";
    QTest::newRow("59 s") << qint64(59) << "59 s";
    QTest::newRow("60 s") << qint64(60) << "1 min";
    // Minutes are rounded to the nearest: 119 s is 1.98 minutes and shows as 2, while 3,569 s is
    // 59.48 and stays at 59.
    QTest::newRow("119 s") << qint64(119) << "2 min";
    QTest::newRow("just under an hour") << qint64(3569) << "59 min";
    // Rounding has to come before the split into hours. 3,590 s is 59.83 minutes, so it rounds to
    // 60 and must read "1 h 00 min", not "60 min".
    QTest::newRow("rounds up to an hour") << qint64(3590) << "1 h 00 min";
    QTest::newRow("4,000 s") << qint64(4000) << "1 h 07 min";
    QTest::newRow("3 h 05 min") << qint64(3 * 3600 + 5 * 60) << "3 h 05 min";
    // Hours run on past 24; there is no unit for days.
    QTest::newRow("over a day") << qint64(30 * 3600) << "30 h 00 min";
}

void TestUmdTableModel::playTimeText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(umdTableModel::playTimeText(seconds), text);
}

void TestUmdTableModel::duplicatesNamedAsQuindleScanNames_data()
{
    QTest::addColumn<QStringList>("listed"); // as quindle-scan lists them: folder by folder, case ignored
    QTest::addColumn<QString>("kept");
    QTest::newRow("folders in the settings' order")
        << QStringList{"/umd/second/game.iso", "/umd/first/game.cso"} << "/umd/first/game.cso";
    // Path order goes by character code here, where capitals come before small letters: "B game"
    // precedes "a game", although the list that ignores case begins with "a game".
    QTest::newRow("letter case") << QStringList{"/umd/a game.iso", "/umd/B game.cso", "/umd/c game.zso"}
                                 << "/umd/B game.cso";
}

// The table and quindle-scan name the same duplicateOf, whatever order each got the
// images in: the first in path order.
void TestUmdTableModel::duplicatesNamedAsQuindleScanNames()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, kept);
    QList<CollectionImages::Image> images;
    for (const QString &path : listed) {
        CollectionImages::Image image = CollectionImages::pendingImage(path, 1000);
        image.scanned = true;
        image.crc32 = QStringLiteral("AAAA0001");
        image.sha1 = sha1Of(image.crc32);
        images << image;
    }
    // Marked on a copy, so the images given to the model carry no marks and it has to work them
    // out itself.
    QList<CollectionImages::Image> scanned = images;
    CollectionImages::markDuplicates(&scanned); // what quindle-scan prints

    umdTableModel model;
    QList<CollectionImages::Image> reported = images;
    std::reverse(reported.begin(), reported.end()); // the feed reports in any order
    model.setImages(reported);
    for (const CollectionImages::Image &image : std::as_const(scanned)) {
        const CollectionImages::Image *row = model.imageOfPath(image.path);
        // The lookup gives a null pointer for a path it does not know, so this must come before
        // the row is read.
        QVERIFY(row);
        QCOMPARE(row->duplicateOf, image.duplicateOf);
        // Counts the other images of the same content, not the image itself: 1 for two copies, 2
        // for three.
        QCOMPARE(row->sameContent, int(listed.size()) - 1);
        // The kept image names no other, and every other one names the kept image directly, not
        // the copy before it.
        QCOMPARE(image.duplicateOf, image.path == kept ? QString() : kept);
    }
}

#include "tst_umdtablemodel.moc"
