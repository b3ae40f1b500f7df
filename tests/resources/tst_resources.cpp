// The compiled-in pictures, the sample catalogue built by the build, the sample
// pictures and the demo collection that scripts/make-demo-collection writes.

#include "core/common/crc32.h"

#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

namespace
{

const QStringList kFlags = {"Australia", "China", "Europe", "France",      "German", "Greece",
                            "Italy",     "Japan", "Russia", "South Korea", "Spain",  "USA"};

const QStringList kImages = {
    "fenw.png",     "cso.png",           "folder.png",  "go-next.png",       "go-previous.png", "icon0.png",
    "iso.png",      "branto-logo.png",   "psp.png",     "pspdevice.png",     "norvik.ico",      "kaldor.png",
    "settings.png", "zoom-fit-best.png", "zoom-in.png", "zoom-original.png", "zoom-out.png"};

// Files of the demo collection that the catalogue must not know.
const QSet<QString> kUnknownDemoFiles = {"Homebrew Test Disc.iso", "readme.txt"};

const QSize kCoverSize(104, 181);
const QSize kInGameSize(320, 181);

QString sourcePath(const QString &relative)
{
    return qEnvironmentVariable("QUINDLE_SOURCE_DIR") + QLatin1Char('/') + relative;
}

QStringList sortedFileNames(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

bool fitsIn(const QSize &size, const QSize &frame)
{
    return !size.isEmpty() && size.width() <= frame.width() && size.height() <= frame.height();
}

// The catalogue as the build made it, read-only, on a connection of its own.
class SampleCatalogue
{
public:
    SampleCatalogue()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db.setDatabaseName(qEnvironmentVariable("QUINDLE_BINARY_DIR") +
                           QStringLiteral("/data/sample/database.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        m_open = QFileInfo::exists(db.databaseName()) && db.open();
    }
    ~SampleCatalogue()
    {
        QSqlDatabase::database(kName, false).close();
        QSqlDatabase::removeDatabase(kName);
    }
    SampleCatalogue(const SampleCatalogue &) = delete;
    SampleCatalogue &operator=(const SampleCatalogue &) = delete;

    bool isOpen() const { return m_open; }

    // All rows of a one-column query, as text.
    QStringList column(const QString &sql, const QVariantList &binds = {}) const
    {
        QSqlQuery query(QSqlDatabase::database(kName));
        query.prepare(sql);
        for (const QVariant &value : binds)
            query.addBindValue(value);
        if (!query.exec())
            qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        QStringList values;
        while (query.next())
            values << query.value(0).toString();
        return values;
    }

    int count(const QString &sql, const QVariantList &binds = {}) const
    {
        return column(sql, binds).value(0).toInt();
    }

    QSqlDatabase db() const { return QSqlDatabase::database(kName); }

private:
    static constexpr const char *kName = "sample-catalogue";
    bool m_open = false;
};

// Decodes a CSO image: header, index and raw-deflate or stored blocks.
bool decodeCso(const QByteArray &cso, QByteArray *iso)
{
    constexpr int kHeaderSize = 24;
    if (cso.size() < kHeaderSize || !cso.startsWith("CISO"))
        return false;
    const uchar *bytes = reinterpret_cast<const uchar *>(cso.constData());
    const quint64 total = qFromLittleEndian<quint64>(bytes + 8);
    const quint32 blockSize = qFromLittleEndian<quint32>(bytes + 16);
    if (bytes[20] != 1 || bytes[21] != 0 || blockSize != 2048)
        return false;
    const qint64 blocks = qint64((total + blockSize - 1) / blockSize);
    if (kHeaderSize + 4 * (blocks + 1) > cso.size())
        return false;
    auto entry = [&](qint64 i) { return qFromLittleEndian<quint32>(bytes + kHeaderSize + 4 * i); };
    iso->clear();
    for (qint64 i = 0; i < blocks; ++i) {
        const quint32 start = entry(i) & 0x7FFFFFFFu;
        const quint32 end = entry(i + 1) & 0x7FFFFFFFu;
        if (end < start || end > quint32(cso.size()))
            return false;
        const QByteArray stored = cso.mid(start, end - start);
        if (entry(i) & 0x80000000u) {
            iso->append(stored);
            continue;
        }
        QByteArray block(int(blockSize), '\0');
        z_stream stream{};
        if (inflateInit2(&stream, -15) != Z_OK)
            return false;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stored.constData()));
        stream.avail_in = uInt(stored.size());
        stream.next_out = reinterpret_cast<Bytef *>(block.data());
        stream.avail_out = uInt(block.size());
        const int result = inflate(&stream, Z_FINISH);
        const uLong produced = stream.total_out;
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
            return false;
        iso->append(block.left(int(produced)));
    }
    return quint64(iso->size()) == total;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void compiledInPicture_data();
    void compiledInPicture();
    void resourceFoldersHoldExactlyTheListedPictures();

    void catalogueRegionsAreTheFlagNames();
    void catalogueReleasesAndCrcs();
    void catalogueTexts();
    void detailsQueriesRunOnEveryGame();
    void samplePicturesBelongToCatalogueGames();

    void demoCollectionIsIdentified();
};

void TestResources::compiledInPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    for (const QString &flag : kFlags)
        QTest::newRow(qPrintable(flag)) << QStringLiteral(":/flags/%1.png").arg(flag) << QSize(32, 24);

    for (const QString &image : kImages) {
        // The default icon of a PSP item has the size of the PSP's own icons.
        const QSize size = image == QLatin1String("icon0.png") ? QSize(144, 80) : QSize(32, 32);
        QTest::newRow(qPrintable(image)) << QStringLiteral(":/quindle/images/") + image << size;
    }
}

void TestResources::compiledInPicture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(!QPixmap(path).isNull());
    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    QVERIFY2(icon.availableSizes().contains(size), qPrintable(path));
    QVERIFY(!icon.pixmap(size).isNull());
}

void TestResources::resourceFoldersHoldExactlyTheListedPictures()
{
    QStringList flags;
    for (const QString &flag : kFlags)
        flags << flag + QStringLiteral(".png");
    flags.sort();
    QCOMPARE(sortedFileNames(QStringLiteral(":/flags")), flags);
    QStringList images = kImages;
    images.sort();
    QCOMPARE(sortedFileNames(QStringLiteral(":/quindle/images")), images);
    // A real ICO with several frames, not a renamed PNG.
    QImageReader ico(QStringLiteral(":/quindle/images/norvik.ico"));
    QCOMPARE(ico.format(), QByteArray("ico"));
    QVERIFY(ico.imageCount() >= 2);
}

void TestResources::catalogueRegionsAreTheFlagNames()
{
    SampleCatalogue catalogue;
    QVERIFY(catalogue.isOpen());
    QStringList regions = catalogue.column(QStringLiteral("SELECT DISTINCT region FROM advpsp"));
    regions.sort();
    QStringList flags = kFlags;
    flags.sort();
    QCOMPARE(regions, flags);
}

void TestResources::catalogueReleasesAndCrcs()
{
    SampleCatalogue catalogue;
    QVERIFY(catalogue.isOpen());

    // The cache holds upper-case hex, matched as text: anything else never identifies.
    const QRegularExpression crcForm(QStringLiteral("^[0-9A-F]{8}$"));
    const QStringList crcs = catalogue.column(QStringLiteral("SELECT crc FROM isospsp"));
    QVERIFY(crcs.size() >= 20);
    for (const QString &crc : crcs)
        QVERIFY2(crcForm.match(crc).hasMatch(), qPrintable(crc));

    QCOMPARE(catalogue.count(QStringLiteral(
                 "SELECT count(*) FROM (SELECT crc FROM isospsp GROUP BY crc HAVING count(*) > 1)")),
             1);
    QCOMPARE(catalogue.count(
                 QStringLiteral("SELECT count(*) FROM isospsp WHERE gameid NOT IN (SELECT id FROM advpsp)")),
             0);
    QCOMPARE(catalogue.count(
                 QStringLiteral("SELECT count(*) FROM advpsp WHERE id NOT IN (SELECT gameid FROM isospsp)")),
             0);
    // Game number and release number make the game ID shown in the table: keep it unique.
    QCOMPARE(catalogue.count(QStringLiteral("SELECT count(*) FROM isospsp WHERE isonumber < 1")), 0);
    QCOMPARE(
        catalogue.count(QStringLiteral(
            "SELECT count(*) FROM (SELECT 1 FROM isospsp GROUP BY gameid, isonumber HAVING count(*) > 1)")),
        0);
    QCOMPARE(catalogue.count(QStringLiteral(
                 "SELECT count(*) FROM isospsp WHERE discid IS NULL OR discid = '' OR firmware IS NULL "
                 "OR genre IS NULL OR filesize IS NULL OR bootbinstatus IS NULL OR ebootbinstatus IS NULL")),
             0);
}

void TestResources::catalogueTexts()
{
    SampleCatalogue catalogue;
    QVERIFY(catalogue.isOpen());

    const QStringList multiplayer = catalogue.column(QStringLiteral("SELECT multiplayer FROM advpsp"));
    bool split = false;
    bool unknown = false;
    for (const QString &text : multiplayer) {
        split = split || (text.contains(QStringLiteral("| ")) && !text.contains(QStringLiteral("<unkn>")));
        unknown = unknown || text.contains(QStringLiteral("<unkn>"));
    }
    QVERIFY(split);
    QVERIFY(unknown);

    // Titles are UTF-8 in the dump: the built file must hold them intact.
    const QStringList titles = catalogue.column(QStringLiteral("SELECT title FROM advpsp"));
    QVERIFY(titles.contains(QStringLiteral("Straßenfeger Deluxe")));
    QVERIFY(titles.contains(QString::fromUtf8("ネコ探偵ミケ")));
    QVERIFY(titles.contains(QString::fromUtf8("Пыль Дорог")));

    for (const QString &description : catalogue.column(QStringLiteral("SELECT description FROM advpsp")))
        QVERIFY2(Qt::mightBeRichText(description), qPrintable(description));
}

void TestResources::detailsQueriesRunOnEveryGame()
{
    SampleCatalogue catalogue;
    QVERIFY(catalogue.isOpen());

    // The details panel's statements, as the program runs them: the extra columns must
    // exist and be unambiguous across the join.
    const QString details = QStringLiteral(
        "SELECT advpsp.id,title,type,discid,region,firmware,publisher,genre,language,imageNumber,"
        "releaseNumber,multiplayer,description FROM advpsp,isospsp WHERE advpsp.id = isospsp.gameid "
        "AND advpsp.id =?");
    const QString release = QStringLiteral(
        "SELECT crc,isotype,grouprelease,filesize,bootbinstatus,ebootbinstatus FROM isospsp WHERE id =?");
    for (const QString &id : catalogue.column(QStringLiteral("SELECT id FROM advpsp"))) {
        QSqlQuery query(catalogue.db());
        QVERIFY(query.prepare(details));
        query.addBindValue(id.toUInt());
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY2(query.next(), qPrintable(id));
        QCOMPARE(query.record().count(), 13);
        QVERIFY(!query.value(12).toString().isEmpty());
    }
    for (const QString &id : catalogue.column(QStringLiteral("SELECT id FROM isospsp"))) {
        QSqlQuery query(catalogue.db());
        QVERIFY(query.prepare(release));
        query.addBindValue(id.toUInt());
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY2(query.next(), qPrintable(id));
        QVERIFY(query.value(3).toLongLong() > 0);
    }
}

void TestResources::samplePicturesBelongToCatalogueGames()
{
    SampleCatalogue catalogue;
    QVERIFY(catalogue.isOpen());

    // Covers and in-game pictures: data/img/<type>/<imageNumber>a.png and b.png.
    const QRegularExpression pictureName(QStringLiteral("^(\\d+)([ab])\\.png$"));
    QSet<QString> pictured;
    const QString img = sourcePath(QStringLiteral("data/img"));
    for (const QString &type : QDir(img).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString &file : sortedFileNames(img + QLatin1Char('/') + type)) {
            const QRegularExpressionMatch match = pictureName.match(file);
            QVERIFY2(match.hasMatch(), qPrintable(type + QLatin1Char('/') + file));
            QCOMPARE(catalogue.count(
                         QStringLiteral("SELECT count(*) FROM advpsp WHERE type = ? AND imageNumber = ?"),
                         {type, match.captured(1).toInt()}),
                     1);
            const QSize size = QImageReader(img + QLatin1Char('/') + type + QLatin1Char('/') + file).size();
            QVERIFY2(fitsIn(size, match.captured(2) == QLatin1String("a") ? kCoverSize : kInGameSize),
                     qPrintable(file));
            pictured.insert(type + QLatin1Char('/') + match.captured(1));
        }
    }
    QVERIFY(!pictured.isEmpty());
    // Some games have no pictures at all: the browser must cope with that.
    QVERIFY(pictured.size() < catalogue.count(QStringLiteral("SELECT count(*) FROM advpsp")));

    const QString screenshots = sourcePath(QStringLiteral("data/screenshots"));
    const QStringList discs = QDir(screenshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY(!discs.isEmpty());
    for (const QString &disc : discs) {
        QVERIFY2(catalogue.count(QStringLiteral("SELECT count(*) FROM isospsp WHERE discid = ?"), {disc}) > 0,
                 qPrintable(disc));
        const QStringList shots = sortedFileNames(screenshots + QLatin1Char('/') + disc);
        QVERIFY2(shots.size() >= 2 && shots.size() <= 4, qPrintable(disc));
        for (const QString &shot : shots)
            QVERIFY(!QPixmap(screenshots + QLatin1Char('/') + disc + QLatin1Char('/') + shot).isNull());
    }
}

void TestResources::demoCollectionIsIdentified()
{
    SampleCatalogue catalogue;
    QVERIFY(catalogue.isOpen());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QProcess script;
    script.start(sourcePath(QStringLiteral("scripts/make-demo-collection")), {dir.path()});
    QVERIFY2(script.waitForFinished(60000), qPrintable(script.errorString()));
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAllStandardError().constData());

    const QStringList files = sortedFileNames(dir.path());
    QVERIFY(files.size() >= 5);
    QSet<QString> suffixes;
    QString csoFile;
    for (const QString &file : files) {
        std::uint32_t crc = 0;
        QVERIFY(Crc32::ofFile(dir.filePath(file), &crc));
        const QString text = QString::fromLatin1(Crc32::toHex(crc).toUpper());
        const bool known =
            catalogue.count(QStringLiteral("SELECT count(*) FROM isospsp WHERE crc = ?"), {text}) > 0;
        QVERIFY2(known != kUnknownDemoFiles.contains(file), qPrintable(file + QLatin1Char(' ') + text));
        suffixes.insert(QFileInfo(file).suffix());
        if (file.endsWith(QLatin1String(".cso")))
            csoFile = file;
    }
    QVERIFY(suffixes.contains(QStringLiteral("iso")));
    QVERIFY(suffixes.contains(QStringLiteral("ISO")));
    QVERIFY(!csoFile.isEmpty());

    // The CSO is valid: decoded, it is the ISO release of the same game.
    QFile cso(dir.filePath(csoFile));
    QVERIFY(cso.open(QIODevice::ReadOnly));
    QByteArray iso;
    QVERIFY(decodeCso(cso.readAll(), &iso));
    const QString isoCrc = QString::fromLatin1(
        Crc32::toHex(Crc32::update(0, iso.constData(), std::size_t(iso.size()))).toUpper());
    std::uint32_t csoCrc = 0;
    QVERIFY(Crc32::ofFile(cso.fileName(), &csoCrc));
    const QStringList isoGame = catalogue.column(
        QStringLiteral("SELECT gameid FROM isospsp WHERE crc = ? AND isotype = 'ISO'"), {isoCrc});
    QVERIFY2(!isoGame.isEmpty(), qPrintable(isoCrc));
    QCOMPARE(catalogue.column(QStringLiteral("SELECT gameid FROM isospsp WHERE crc = ? AND isotype = 'CSO'"),
                              {QString::fromLatin1(Crc32::toHex(csoCrc).toUpper())}),
             isoGame);
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
