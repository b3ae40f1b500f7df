// The collection as RetroArch and ES-DE read it.
#include "collectorfixture.h"

#include "core/collector/frontends.h"
#include "core/storage/databases.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace CollectorFixture;
using CollectionImages::Image;

namespace
{
// Sets just the fields a playlist is built from here; the others keep their defaults.
Image image(const QString &path, const QString &crc, const QString &dumpName, const QString &title)
{
    Image i;
    i.path = path;
    i.crc32 = crc;
    i.dumpName = dumpName;
    i.title = title;
    return i;
}

// What a game list says of each game: tag -> text.
QList<QHash<QString, QString>> readGamelist(const QByteArray &bytes, QString *error)
{
    // Reads two levels: the outer loop takes each game, the inner one its tags, and each loop ends
    // at its parent's closing tag. A tag that occurs twice keeps its last text. The error is
    // written on failure only, so callers pass in an empty string.
    QList<QHash<QString, QString>> games;
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("gameList")) {
        *error = QStringLiteral("no gameList");
        return games;
    }
    while (xml.readNextStartElement()) {
        QHash<QString, QString> game;
        while (xml.readNextStartElement()) {
            // Copied before the text is read, because readElementText() moves the reader on and
            // name() would then belong to another token. That call also stops with an error at a
            // nested element, so markup that was not escaped shows up as a failure.
            const QString tag = xml.name().toString();
            game.insert(tag, xml.readElementText());
        }
        games << game;
    }
    // Malformed XML ends the loops just as the end of the list does, so this check is what tells
    // the two apart.
    if (xml.hasError())
        *error = xml.errorString();
    return games;
}

// Encodes a small picture in memory. The buffer writes straight into the returned array, and
// different colours give the tests pictures they can tell apart.
QByteArray png(const QColor &color)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A file that cannot be opened gives an empty array, so comparing it with real picture bytes fails
// as it should.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Each test writes a list with FrontEnds and reads it back with an independent parser, Qt's JSON
// reader or readGamelist(), so it checks what a front end would see and not the exact bytes. The
// path and text tests work in memory; the last one goes through writeGamelist() with a catalogue,
// a cache and a thumbnails folder on disk.
class FrontEndsTest : public QObject
{
    Q_OBJECT

private slots:
    void playlistParses_data();
    void playlistParses();
    void playlistEscapesText();
    void gamelistPaths_data();
    void gamelistPaths();
    void gamelistOfUntrustedText();
    void gamelistPicturesAndDescriptions();
};

void FrontEndsTest::playlistParses_data()
{
    QTest::addColumn<QString>("corePath");
    QTest::addColumn<QString>("expectedCore");
    QTest::addColumn<QString>("expectedName");
    // With no core path, each entry says DETECT for both path and name, while the playlist's own
    // default core stays empty.
    QTest::newRow("no core set up") << ""
                                    << "DETECT"
                                    << "DETECT";
    // The test sets nothing but the path, so the expected name has to come from the core class or
    // be derived from the path.
    QTest::newRow("the PPSSPP core") << "/home/u/.config/retroarch/cores/ppsspp_libretro.so"
                                     << "/home/u/.config/retroarch/cores/ppsspp_libretro.so"
                                     << "Sony - PlayStation Portable (PPSSPP)";
}

void FrontEndsTest::playlistParses()
{
    QFETCH(QString, corePath);
    QFETCH(QString, expectedCore);
    QFETCH(QString, expectedName);
    // One image with dump name and CRC, one without a dump name, and one with neither, so that
    // both fallbacks occur in a single playlist.
    const QList<Image> images{
        image("/games/cod.iso", "1A2B3C4D", "Call of Duty - Roads to Victory (Germany)", "Call of Duty"),
        image("/games/home brew.cso", "0000BEEF", "", "Home Brew"),
        image("/games/damaged.cso", "", "", "damaged")};
    FrontEnds::RetroArchCore core;
    core.path = corePath;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(FrontEnds::retroArchPlaylist(images, core), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonObject playlist = doc.object();
    QCOMPARE(playlist.value("version").toString(), QStringLiteral("1.5"));
    QCOMPARE(playlist.value("default_core_path").toString(), corePath);
    // The default of -1 matters: a missing key would otherwise read as 0 and pass.
    QCOMPARE(playlist.value("label_display_mode").toInt(-1), 0);
    const QJsonArray items = playlist.value("items").toArray();
    QCOMPARE(items.size(), 3);
    const QJsonObject first = items.at(0).toObject();
    QCOMPARE(first.value("path").toString(), QStringLiteral("/games/cod.iso"));
    QCOMPARE(first.value("label").toString(), QStringLiteral("Call of Duty - Roads to Victory (Germany)"));
    QCOMPARE(first.value("core_path").toString(), expectedCore);
    QCOMPARE(first.value("core_name").toString(), expectedName);
    // The CRC is written with a "|crc" suffix, also when it is the all-zero placeholder checked
    // below.
    QCOMPARE(first.value("crc32").toString(), QStringLiteral("1A2B3C4D|crc"));
    QCOMPARE(first.value("db_name").toString(), QStringLiteral("Sony - PlayStation Portable.lpl"));
    // Without a dump name the title; without a CRC RetroArch's "not computed".
    QCOMPARE(items.at(1).toObject().value("label").toString(), QStringLiteral("Home Brew"));
    QCOMPARE(items.at(2).toObject().value("crc32").toString(), QStringLiteral("00000000|crc"));
}

// The path stays exact (RetroArch opens it); the label is plain text.
void FrontEndsTest::playlistEscapesText()
{
    // Quotes, a backslash, control characters, a right-to-left override and non-Latin letters:
    // JSON can carry each of them, so the path must come back unchanged.
    const QString path = QStringLiteral("/games/\"quoted\" back\\slash\nline\ttab\x01 \u202E ü 游戏.iso");
    // Written without escaping, this title would close its own string and object and start a
    // second entry.
    const QString title = QStringLiteral("Title \"}], {\"x\": 1 \u202E");
    const QJsonDocument doc =
        QJsonDocument::fromJson(FrontEnds::retroArchPlaylist({image(path, "1A2B3C4D", "", title)}, {}));
    const QJsonObject item = doc.object().value("items").toArray().at(0).toObject();
    QCOMPARE(item.value("path").toString(), path);
    // The quotes and braces survive as text, and the direction override is dropped from the label,
    // leaving the space before it. The path above keeps the same character, since changing it
    // would name another file.
    QCOMPARE(item.value("label").toString(), QStringLiteral("Title \"}], {\"x\": 1 "));
}

void FrontEndsTest::gamelistPaths_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("written");
    // Files below the ROM folder are written relative to it, starting with "./".
    QTest::newRow("in the ROM folder") << "/roms/psp/a.iso"
                                       << "./a.iso";
    QTest::newRow("in a sub-folder") << "/roms/psp/sub dir/b.cso"
                                     << "./sub dir/b.cso";
    // "/roms/psp2" starts with "/roms/psp", so a bare prefix test would take this file for one
    // inside the folder. The match has to end at a separator, and the path stays absolute.
    QTest::newRow("beside it, sharing its name's start") << "/roms/psp2/c.iso"
                                                         << "/roms/psp2/c.iso";
    QTest::newRow("elsewhere") << "/mnt/usb/d.iso"
                               << "/mnt/usb/d.iso";
}

void FrontEndsTest::gamelistPaths()
{
    QFETCH(QString, file);
    QFETCH(QString, written);
    QString error;
    // The entry holds path, name, description and picture in that order. The ROM folder ends in a
    // slash here and has none in the next test; both must give "./" paths.
    const QList<QHash<QString, QString>> games =
        readGamelist(FrontEnds::gamelistXml({{file, "Name", "", ""}}, "/roms/psp/"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(games.size(), 1);
    QCOMPARE(games.first().value("path"), written);
    // Empty fields leave their tags out altogether rather than writing empty ones.
    QVERIFY(!games.first().contains("desc") && !games.first().contains("image"));
}

void FrontEndsTest::gamelistOfUntrustedText()
{
    // Mixes markup, which escaping can carry, with two control characters that XML 1.0 does not
    // allow even as references. The game pad at the end is a surrogate pair in a QString, so a
    // filter working on single code units must not split it.
    const QString name = QStringLiteral("<b>Tom & Jerry</b>\x01\x1b \"]]> \U0001F3AE");
    QString error;
    const QList<QHash<QString, QString>> games = readGamelist(
        FrontEnds::gamelistXml({{"/roms/a&b <c>.iso", name, "Line one\nline two & <three>", ""}}, "/roms"),
        &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(games.size(), 1);
    QCOMPARE(games.first().value("path"), QStringLiteral("./a&b <c>.iso"));
    // The two control characters are gone, and everything else, the tags included, comes back as
    // plain text.
    QCOMPARE(games.first().value("name"), QStringLiteral("<b>Tom & Jerry</b> \"]]> \U0001F3AE"));
    QCOMPARE(games.first().value("desc"), QStringLiteral("Line one\nline two & <three>"));
}

// The picture is the boxart named after the dump, else the disc's own ICON0,
// saved beside the list; the description is the catalogue's, as plain text.
void FrontEndsTest::gamelistPicturesAndDescriptions()
{
    QTemporaryDir dir;
    const QString roms = dir.filePath("roms");
    QDir().mkpath(roms);
    const QString catalogue = dir.filePath("catalogue.db");
    // Just the first two CRCs are in the catalogue. The two discs added below under other CRCs
    // stay unidentified, which tests the fallbacks for name and description.
    writeCatalogue(
        catalogue,
        {{1, "Lumen Drift", "Europe", "English", "AAAA0001", "ULES-00001", 100, "Lumen Drift (Europe)"},
         {2, "Harbour Cat", "Japan", "Japanese", "AAAA0002", "ULJM-00002", 100, "Harbour Cat (Japan)"}});
    QList<Image> images = identify(catalogue, {{roms + "/lumen.iso", "AAAA0001", ""},
                                               {roms + "/harbour.iso", "AAAA0002", ""},
                                               {roms + "/homebrew.iso", "0000BEEF", ""},
                                               {roms + "/fake icon.iso", "0000CAFE", ""}});
    // The thumbnails folder has the first game's boxart.
    const QString boxart = dir.filePath("thumbs/Named_Boxarts/Lumen Drift (Europe).png");
    QDir().mkpath(QFileInfo(boxart).absolutePath());
    QFile box(boxart);
    QVERIFY(box.open(QIODevice::WriteOnly));
    box.write(png(Qt::red));
    // Closed here so that the picture is completely on disk before writeGamelist() looks for it.
    box.close();
    // The discs' pictures as the scan keeps them.
    const QString cache = dir.filePath("userdata.db");
    const QByteArray icon = png(Qt::blue);
    {
        // The block ends the connection and its query before removeDatabase(), which requires that
        // no object still uses the connection.
        QSqlDatabase db = openCollectionConnection("frontends-cache", cache);
        QVERIFY(setUpCache(db));
        QSqlQuery insert(db);
        for (const Image &i : std::as_const(images)) {
            // The image's cache id becomes the row's id, and the pictures below refer to it. With
            // different ids no picture would be found for its disc.
            run(insert,
                "INSERT INTO cache (id,path,lastmodified,filesize,crc32,available) VALUES (?,?,0,1,?,1)",
                {i.cacheId, i.path, i.crc32});
            // Each disc gets an icon, the first game too, so its boxart must win over an icon that
            // is there. The last one gets bytes that are no picture.
            const QByteArray stored =
                i.path.endsWith("fake icon.iso") ? QByteArray("<html>not a picture") : icon;
            run(insert, "INSERT INTO discpictures (cacheid,icon0,pic1) VALUES (?,?,?)",
                {i.cacheId, stored, QByteArray()});
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("frontends-cache");

    const QString list = dir.filePath("gamelists/psp/gamelist.xml");
    // Makes the list's own folder and no more; the images folder inside it has to come from
    // writeGamelist().
    QDir().mkpath(QFileInfo(list).absolutePath());
    FrontEnds::GamelistSources sources;
    sources.romFolder = roms;
    sources.thumbnailsFolder = dir.filePath("thumbs");
    sources.cacheFile = cache;
    sources.catalogueFile = catalogue;
    QString error;
    QVERIFY2(FrontEnds::writeGamelist(list, images, sources, &error), qPrintable(error));

    const QList<QHash<QString, QString>> games = readGamelist(contents(list), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(games.size(), 4);
    QCOMPARE(games.at(0).value("path"), QStringLiteral("./lumen.iso"));
    QCOMPARE(games.at(0).value("name"), QStringLiteral("Lumen Drift"));
    QCOMPARE(games.at(0).value("desc"), QStringLiteral("About: Lumen Drift"));
    // The boxart is referred to where it lies in the thumbnails folder.
    QCOMPARE(games.at(0).value("image"), boxart);
    // A saved icon is named after the CRC of its disc, which an unidentified image has as well.
    const QString savedIcon = dir.filePath("gamelists/psp/images/AAAA0002.png");
    QCOMPARE(games.at(1).value("image"), savedIcon);
    // Byte for byte what the cache held: the icon is copied, not encoded again.
    QCOMPARE(contents(savedIcon), icon);
    // No catalogue entry gives a title here, so the name is that of the file without its
    // extension.
    QCOMPARE(games.at(2).value("name"), QStringLiteral("homebrew"));
    QCOMPARE(games.at(2).value("image"), dir.filePath("gamelists/psp/images/0000BEEF.png"));
    QVERIFY(!games.at(2).contains("desc"));
    // What is no PNG is not saved as one.
    QVERIFY(!games.at(3).contains("image"));
    QVERIFY(!QFile::exists(dir.filePath("gamelists/psp/images/0000CAFE.png")));
}

// A core application is enough: QImage can draw and encode the PNGs without a GUI one, so the test
// needs no display.
QTEST_GUILESS_MAIN(FrontEndsTest)
#include "tst_frontends.moc"
