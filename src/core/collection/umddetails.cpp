/*
 * Reads one row's game, release or file path with a one-key query, and turns stored values into
 * the texts and picture paths to display. The queries give nullopt both when there is no row and
 * when the query fails, and catalogue texts pass through PlainText on the way out. The text
 * functions work on the values handed to them and need no database. Paths are built from catalogue
 * values, so names are checked or have characters replaced before they are joined to a folder.
 */
#include "core/collection/umddetails.h"

#include "core/common/datasize.h"
#include "core/common/plaintext.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

namespace UmdDetails
{

namespace
{

const QString kUnknownMarker = QStringLiteral("<unkn>");
const QString kPlayerSeparator = QStringLiteral("| ");
constexpr float kBytesPerMegabyte = 1048576.0f;

// Runs a one-key query and leaves it on its first row; false when there is none.
bool firstRow(QSqlQuery &query, const QString &statement, quint32 key)
{
    if (!query.prepare(statement))
        return false;
    query.addBindValue(key);
    // On success the caller's query stays on the row, so its columns can be read with value()
    // after the return.
    return query.exec() && query.next();
}

// Catalogue values become path components: one that could leave data/ is refused.
bool isPlainComponent(const QString &name)
{
    // The dot names are compared whole, so "..a" passes, while separators and NUL are looked for
    // anywhere: a NUL would end the path early wherever it is handed on as a C string.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString picture(const Game &game, const char *suffix)
{
    if (!isPlainComponent(game.type))
        return QString();
    // Type "Game", number 12 and "a.png" give "img/Game/12a.png". An empty result means the type
    // was refused; whether the picture exists is not tested here.
    return Locations::current().dataPath(QStringLiteral("img/") + game.type + QLatin1Char('/') +
                                         QString::number(game.imageNumber) + QLatin1String(suffix));
}
} // namespace

std::optional<Game> queryGame(quint32 gameKey)
{
    return queryGame(gameDb(), gameKey);
}

std::optional<Game> queryGame(const QSqlDatabase &catalogue, quint32 gameKey)
{
    QSqlQuery query(catalogue);
    if (!firstRow(query, Statements::selectGame, gameKey))
        return std::nullopt;
    // A catalogue is anyone's file: what it says is shown as plain text.
    Game game;
    // Columns are read by position, starting at 1, so a change to the column order of
    // Statements::selectGame must be made here too.
    game.title = PlainText::line(query.value(1).toString());
    game.type = PlainText::line(query.value(2).toString());
    game.discId = PlainText::line(query.value(3).toString());
    game.region = PlainText::line(query.value(4).toString());
    game.firmware = PlainText::line(query.value(5).toString());
    game.publisher = PlainText::line(query.value(6).toString());
    game.genre = PlainText::line(query.value(7).toString());
    game.language = PlainText::line(query.value(8).toString());
    // toInt() gives 0 for a value that is NULL or no number.
    game.imageNumber = query.value(9).toInt();
    game.releaseNumber = PlainText::line(query.value(10).toString());
    game.multiplayer = PlainText::line(query.value(11).toString());
    game.description = PlainText::clean(query.value(12).toString());
    return game;
}

std::optional<Image> queryImage(quint32 releaseKey)
{
    return queryImage(gameDb(), releaseKey);
}

std::optional<Image> queryImage(const QSqlDatabase &catalogue, quint32 releaseKey)
{
    QSqlQuery query(catalogue);
    if (!firstRow(query, Statements::selectImage, releaseKey))
        return std::nullopt;
    Image image;
    image.crc = PlainText::line(query.value(0).toString());
    image.isoType = PlainText::line(query.value(1).toString());
    // Column 2 of the statement is passed over. The size stays text in bytes, as fileSizeText()
    // takes it.
    image.fileSize = PlainText::line(query.value(3).toString());
    image.bootBinStatus = PlainText::line(query.value(4).toString());
    image.ebootBinStatus = PlainText::line(query.value(5).toString());
    return image;
}

std::optional<QString> queryPath(quint32 cacheKey)
{
    QSqlQuery query(collectionDb());
    if (!firstRow(query, Statements::selectPath, cacheKey))
        return std::nullopt;
    // Unlike the catalogue texts, the path is returned unchanged: it has to match the file on disk
    // character for character.
    return query.value(0).toString();
}

QString coverPicture(const Game &game)
{
    return picture(game, "a.png");
}

QString ingamePicture(const Game &game)
{
    return picture(game, "b.png");
}

QString multiplayerText(const QString &multiplayer)
{
    if (multiplayer.contains(kUnknownMarker) || multiplayer.isEmpty() ||
        !multiplayer.contains(QLatin1Char('|')))
        return multiplayer;
    // The test above looks for a bare "|", the split for "| ": "A|B" gets this far, splits into
    // one part and is returned whole. Of "A| B| C" only A and B are shown.
    const QStringList parts = multiplayer.split(kPlayerSeparator);
    if (parts.size() < 2)
        return multiplayer;
    return parts.at(0) + QLatin1Char('\n') + parts.at(1);
}

QString fileSizeText(const QString &bytes)
{
    // "1000000" gives "1000000 (0.953674 MiB)", six significant digits. A text that is no number
    // counts as 0 but is still shown in front.
    const float megabytes = bytes.toLongLong() * (1.0f / kBytesPerMegabyte);
    return bytes + QStringLiteral(" (") + QString::number(megabytes, 'g', 6) + QStringLiteral(" MiB)");
}

QString humanSize(qint64 bytes)
{
    return DataSize::text(bytes);
}

QString sizeText(qint64 fileBytes, qint64 catalogueBytes)
{
    // The sizes are compared in bytes, before rounding, so two that differ by a few bytes may show
    // the same figure twice.
    if (catalogueBytes <= 0 || catalogueBytes == fileBytes)
        return humanSize(fileBytes);
    return QCoreApplication::translate("UmdDetails", "file %1, catalogue %2")
        .arg(humanSize(fileBytes), humanSize(catalogueBytes));
}

QString typeText(const QString &type, const QString &releaseNumber)
{
    bool ok = false;
    const int releases = releaseNumber.toInt(&ok);
    // An empty or non-numeric count leaves the type alone; "0" is a number and gives "0 releases".
    if (!ok)
        return type;
    const QString count = releases == 1
                              ? QCoreApplication::translate("UmdDetails", "1 release")
                              : QCoreApplication::translate("UmdDetails", "%1 releases").arg(releases);
    return type.isEmpty() ? count : QStringLiteral("%1 (%2)").arg(type, count);
}

QString multiplayerDisplay(const QString &multiplayer)
{
    // The marker counts anywhere in the text, so a value that is only partly unknown is shown as
    // "unknown" as a whole.
    if (multiplayer.contains(kUnknownMarker))
        return QCoreApplication::translate("UmdDetails", "unknown");
    return multiplayerText(multiplayer);
}

NamedPictures namedPictures(const QString &thumbnailsFolder, const QString &dumpName)
{
    NamedPictures pictures;
    if (thumbnailsFolder.isEmpty() || dumpName.isEmpty())
        return pictures;
    QString name = dumpName;
    // One character for one, so "A: B/C" becomes "A_ B_C". As the separators are among them, the
    // name cannot lead out of the subfolder.
    for (const QChar c : QStringLiteral("&*/:`<>?\\|\""))
        name.replace(c, QLatin1Char('_'));
    const QDir folder(thumbnailsFolder);
    const auto find = [&](const char *subfolder) {
        const QString path =
            folder.filePath(QLatin1String(subfolder) + QLatin1Char('/') + name + QStringLiteral(".png"));
        return QFileInfo(path).isFile() ? path : QString();
    };
    pictures.cover = find("Named_Boxarts");
    pictures.ingame = find("Named_Snaps");
    if (pictures.ingame.isEmpty())
        pictures.ingame = find("Named_Titles");
    return pictures;
}

QStringList screenshotFiles(const QString &discId)
{
    QStringList files;
    // An empty ID is refused as well: it would list the "screenshots" folder itself instead of one
    // disc's.
    if (!isPlainComponent(discId))
        return files;
    const QDir folder(Locations::current().dataPath(QStringLiteral("screenshots/") + discId));
    if (!folder.exists())
        return files;
    // Without QDir::Hidden in the filter hidden files are left out, and links are left out by
    // NoSymLinks.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries)
        files << entry.absoluteFilePath();
    return files;
}

} // namespace UmdDetails
