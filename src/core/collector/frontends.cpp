/*
 * Turns collection images into game lists for other front ends: a RetroArch playlist in JSON and a
 * gameList in XML. retroArchPlaylist and gamelistXml only build bytes from what they are given.
 * writeGamelist does the gathering for the XML: it reads descriptions from the catalogue, finds a
 * picture for each image in the thumbnails folder or the disc cache, and saves cached pictures
 * beside the list. The list itself is written last, so it is not produced when saving a picture
 * failed.
 */
#include "core/collector/frontends.h"

#include "core/collection/umddetails.h"
#include "core/collector/listexport.h"
#include "core/common/plaintext.h"
#include "core/common/xmltext.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTextDocumentFragment>
#include <QVariant>
#include <QXmlStreamWriter>

#include <functional>

namespace FrontEnds
{
namespace
{

// The word RetroArch playlists use for a core that is not chosen yet.
const QString kDetect = QStringLiteral("DETECT");
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// "./sub/Game.iso" for a file inside the folder, else the absolute path.
QString listPath(const QString &file, const QString &romFolder)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    if (romFolder.isEmpty())
        return absolute;
    const QString relative = QDir(QFileInfo(romFolder).absoluteFilePath()).relativeFilePath(absolute);
    // A relative path that climbs out of the folder, or is still absolute, means the file lies
    // elsewhere. With /roms as the folder, /roms/sub/a.iso becomes ./sub/a.iso, while /other/a.iso
    // would be ../other/a.iso and stays absolute. The slash in "../" lets a folder named "..old"
    // still count as inside.
    if (relative.isEmpty() || relative.startsWith(QLatin1String("../")) || relative == QLatin1String("..") ||
        QDir::isAbsolutePath(relative))
        return absolute;
    return QStringLiteral("./") + relative;
}

// Runs `work` on a read-only connection of this thread's own; `work` gets a closed
// one when the file cannot be opened.
void withDatabase(const QString &file, bool catalogue, const std::function<void(const QSqlDatabase &)> &work)
{
    // Qt keeps connections by name for the whole process, so the atomic counter gives each call
    // its own name, even across threads.
    static QAtomicInt counter;
    const QString name = QStringLiteral("frontends-%1").arg(counter.fetchAndAddRelaxed(1));
    {
        // The inner block destroys this handle before removeDatabase runs, as Qt requires that no
        // handle or query on the connection is left. For the same reason work must not keep a copy
        // of the database or a query beyond its return.
        QSqlDatabase db;
        // When the file is missing, db stays a default handle and work must find that out through
        // isOpen.
        if (!file.isEmpty() && QFileInfo(file).isFile())
            db = catalogue ? openCatalogueReadOnly(name, file) : openCollectionConnection(name, file);
        work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Each game's description as plain text (the catalogue keeps a little HTML).
QHash<qint64, QString> readDescriptions(const QString &catalogueFile)
{
    QHash<qint64, QString> descriptions;
    withDatabase(catalogueFile, true, [&](const QSqlDatabase &db) {
        QSqlQuery select(db);
        // Rows are read once in order, so Qt need not cache them; this has to be set before exec.
        select.setForwardOnly(true);
        // A missing or unreadable catalogue gives an empty result and no error, and the list is
        // then written without descriptions.
        if (!db.isOpen() || !select.exec(QStringLiteral("SELECT id, description FROM advpsp")))
            return;
        while (select.next()) {
            const QString html = select.value(1).toString();
            if (!html.isEmpty())
                descriptions.insert(
                    select.value(0).toLongLong(),
                    PlainText::clean(QTextDocumentFragment::fromHtml(html).toPlainText()).trimmed());
        }
    });
    return descriptions;
}

// A path stays exact: format characters (a right-to-left override) and line
// separators are written as character references, which a reader turns back
// into them; control characters XML cannot carry at all are left out.
void writePath(QXmlStreamWriter &xml, const QString &element, const QString &path)
{
    xml.writeStartElement(element);
    QString run;
    for (qsizetype i = 0; i < path.size(); ++i) {
        char32_t code = path.at(i).unicode();
        qsizetype length = 1;
        // A surrogate pair is joined first, because format characters also exist above U+FFFF,
        // such as U+E0001, and neither half shows that category alone.
        if (path.at(i).isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(path.at(i), path.at(i + 1));
            length = 2;
        }
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            // The text gathered so far has to go out before the reference to keep the order. The
            // reference cannot be part of that text, since writeCharacters would escape its
            // ampersand. U+202E is written as &#x202e; in this way.
            xml.writeCharacters(xmlText(run));
            run.clear();
            xml.writeEntityReference(QStringLiteral("#x%1").arg(uint(code), 0, 16));
        } else {
            run += path.mid(i, length);
        }
        // Skips the second half of a surrogate pair; for a single unit it adds nothing.
        i += length - 1;
    }
    xml.writeCharacters(xmlText(run));
    xml.writeEndElement();
}

} // namespace

QByteArray retroArchPlaylist(const QList<CollectionImages::Image> &images, const RetroArchCore &core)
{
    // The path alone decides whether a core is given. Without one the items say DETECT, while the
    // playlist's default core fields further down stay empty.
    const bool haveCore = !core.path.isEmpty();
    const QString corePath = haveCore ? core.path : kDetect;
    const QString coreName = haveCore ? core.name : kDetect;
    QJsonArray items;
    for (const CollectionImages::Image &image : images) {
        QJsonObject item;
        item.insert(QStringLiteral("path"), QFileInfo(image.path).absoluteFilePath());
        item.insert(QStringLiteral("label"),
                    PlainText::line(image.dumpName.isEmpty() ? image.title : image.dumpName));
        item.insert(QStringLiteral("core_path"), corePath);
        item.insert(QStringLiteral("core_name"), coreName);
        // The field keeps its "checksum|crc" form when the CRC-32 is unknown, with eight zeros in
        // its place.
        const QString crc = image.crc32.isEmpty() ? QStringLiteral("00000000") : image.crc32.toUpper();
        item.insert(QStringLiteral("crc32"), crc + QStringLiteral("|crc"));
        item.insert(QStringLiteral("db_name"), kRetroArchDatabase);
        items.append(item);
    }
    // QJsonObject sorts its keys, so the order of these inserts does not show in the output.
    QJsonObject playlist;
    playlist.insert(QStringLiteral("version"), QStringLiteral("1.5"));
    playlist.insert(QStringLiteral("default_core_path"), haveCore ? core.path : QString());
    playlist.insert(QStringLiteral("default_core_name"), haveCore ? core.name : QString());
    playlist.insert(QStringLiteral("label_display_mode"), 0);
    playlist.insert(QStringLiteral("right_thumbnail_mode"), 0);
    playlist.insert(QStringLiteral("left_thumbnail_mode"), 0);
    playlist.insert(QStringLiteral("sort_mode"), 0);
    playlist.insert(QStringLiteral("items"), items);
    // Paths stay exact, escaped where they hold what a viewer would act on.
    return PlainText::jsonEscaped(QJsonDocument(playlist).toJson(QJsonDocument::Indented));
}

// An empty romFolder makes the paths absolute. The description and image elements are left out
// when empty, while path and name are written for each entry.
QByteArray gamelistXml(const QList<GamelistEntry> &entries, const QString &romFolder)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("gameList"));
    for (const GamelistEntry &entry : entries) {
        xml.writeStartElement(QStringLiteral("game"));
        // Paths go through writePath, not the cleaning used for names, because a changed character
        // would point to another file.
        writePath(xml, QStringLiteral("path"), listPath(entry.path, romFolder));
        xml.writeTextElement(QStringLiteral("name"), xmlText(PlainText::line(entry.name)));
        if (!entry.description.isEmpty())
            xml.writeTextElement(QStringLiteral("desc"), xmlText(PlainText::clean(entry.description)));
        if (!entry.image.isEmpty())
            writePath(xml, QStringLiteral("image"), listPath(entry.image, romFolder));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

bool writeGamelist(const QString &listFile, const QList<CollectionImages::Image> &images,
                   const GamelistSources &sources, QString *error)
{
    const QHash<qint64, QString> descriptions = readDescriptions(sources.catalogueFile);
    // Pictures taken from the cache go into an "images" folder next to the list file, wherever the
    // ROM folder is.
    const QDir pictures(QFileInfo(listFile).absoluteDir().filePath(QStringLiteral("images")));
    QList<GamelistEntry> entries;
    bool ok = true;
    // The cache is only a second source for pictures: if it cannot be opened, the entries are
    // still built with covers from the thumbnails folder.
    withDatabase(sources.cacheFile, false, [&](const QSqlDatabase &cache) {
        for (const CollectionImages::Image &image : images) {
            GamelistEntry entry;
            entry.path = image.path;
            entry.name = image.title;
            // Gives an empty string for a game without a description, which gamelistXml then
            // leaves out.
            entry.description = descriptions.value(image.gameKey);
            if (!sources.thumbnailsFolder.isEmpty() && !image.dumpName.isEmpty())
                entry.image = UmdDetails::namedPictures(sources.thumbnailsFolder, image.dumpName).cover;
            // Used only when no cover was found by dump name. The CRC-32 is required because it
            // becomes the file name.
            if (entry.image.isEmpty() && cache.isOpen() && !image.crc32.isEmpty()) {
                const QByteArray icon0 = CollectionImages::readDiscPictures(cache, image.cacheId).icon0;
                // What a disc carries is kept only when it is the picture it claims to be.
                if (icon0.startsWith(kPngSignature)) {
                    const QString file = pictures.filePath(image.crc32.toUpper() + QStringLiteral(".png"));
                    // Created only once there is a picture to store, so a list without cached
                    // pictures leaves no empty folder. mkpath also succeeds when the folder
                    // already exists.
                    if (!QDir().mkpath(pictures.path())) {
                        *error = QStringLiteral("%1: cannot create the folder").arg(pictures.path());
                        ok = false;
                        // This leaves only the lambda, so ok carries the failure out to the final
                        // return.
                        return;
                    }
                    if (!ListExport::writeFile(file, icon0, error)) {
                        ok = false;
                        return;
                    }
                    // Set only after the write succeeded, so the entry refers to a picture that
                    // was saved.
                    entry.image = file;
                }
            }
            entries << entry;
        }
    });
    // When ok is false the list is not written and error keeps the message from the failed
    // picture.
    return ok && ListExport::writeFile(listFile, gamelistXml(entries, sources.romFolder), error);
}

} // namespace FrontEnds
