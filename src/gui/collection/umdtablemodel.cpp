/*
 * Holds the disc image records as a flat table, one record per row, and answers views and proxies
 * through roles for text, sorting, searching and filtering. The records, their search keys and
 * their title keys sit in three parallel lists, with a hash from path to row beside them, so a
 * change to one must be carried to the others. A full list arrives through setImages; later
 * changes come in batches through applyFound and applyGone, and duplicate marks are worked out
 * again after them. Play records are kept apart from the rows and joined by content key when a
 * cell is read.
 */
#include "gui/collection/umdtablemodel.h"

#include "core/collection/umddetails.h"
#include "core/common/plaintext.h"

#include <QBrush>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSet>

#include <algorithm>

using CollectionImages::Image;
using CollectionImages::Status;

namespace
{
// The closing slash makes a prefix test stop at a folder boundary: without it "/games/psp" would
// also match "/games/psp2/a.iso".
QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Disc IDs and CRCs are written with and without dashes and spaces ("ULES-00644").
QString compact(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char('-'));
    out.remove(QLatin1Char(' '));
    return out;
}
} // namespace

umdTableModel::umdTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int umdTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// No columns until the records could be read, so a view shows no headings over an unreadable
// collection either.
int umdTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_readable ? 0 : ColumnCount;
}

QString umdTableModel::flagResource(const QString &region)
{
    return QStringLiteral(":/flags/") + region + QStringLiteral(".png");
}

// Compatibility decomposition splits an accented letter into its base and a combining mark;
// dropping the marks and folding case turns "Pokémon" into "pokemon". Keys and needles must both
// pass through here, or they would not match each other.
QString umdTableModel::foldForSearch(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            folded += c;
    }
    return folded.toCaseFolded();
}

// The disc ID goes in twice, as written and without dashes or spaces, so both "ULES-00644" and
// "ules00644" find it. The 0x1f separator keeps typed text from matching across the end of one
// field and the start of the next.
QString umdTableModel::searchKey(const Image &image)
{
    return foldForSearch(QStringList{image.title, image.discId, image.region, image.crc32,
                                     PlainText::line(QFileInfo(image.path).fileName()), compact(image.discId),
                                     image.discDiscId}
                             .join(QChar(0x1f)));
}

QString umdTableModel::searchNeedle(const QString &text)
{
    return foldForSearch(text.trimmed());
}

QString umdTableModel::statusText(Status status)
{
    switch (status) {
    case Status::Verified:
        return tr("Verified");
    case Status::Modified:
        return tr("Modified");
    case Status::Damaged:
        return tr("Damaged");
    case Status::CrcCollision:
        return tr("CRC collision — not this dump");
    case Status::Unknown:
        break;
    }
    return tr("Unknown");
}

// The pointer leads into m_rows, so use it before the rows next change. A row out of range,
// including the -1 of rowOfPath, gives nullptr, which is what imageOfPath relies on.
const Image *umdTableModel::imageAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

int umdTableModel::rowOfPath(const QString &path) const
{
    return m_rowOfPath.value(path, -1);
}

const Image *umdTableModel::imageOfPath(const QString &path) const
{
    return imageAt(rowOfPath(path));
}

// Zero or less gives an empty text, so a game never played has a blank cell. Rounding comes before
// the split into hours: 3569 s gives 59 and reads "59 min", while 3570 s gives 60 and reads "1 h
// 00 min", never "60 min".
QString umdTableModel::playTimeText(qint64 seconds)
{
    if (seconds <= 0)
        return QString();
    if (seconds < 60)
        return tr("%1 s").arg(seconds);
    const qint64 minutes = (seconds + 30) / 60; // to the nearest minute
    if (minutes < 60)
        return tr("%1 min").arg(minutes);
    return tr("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The first three states replace the status altogether, as it is not final while they last. Past
// them the suffixes add up: a verified duplicate in an unreachable folder reads "Verified,
// duplicate, offline".
QString umdTableModel::statusCellText(const Image &image)
{
    if (image.identifiedByHeader)
        return tr("Identified by header");
    if (image.awaitingHash)
        return tr("Being checked");
    if (!image.scanned)
        return tr("Not scanned yet");
    QString text =
        image.sameContent > 0 ? tr("%1, duplicate").arg(statusText(image.status)) : statusText(image.status);
    if (image.offline)
        text = tr("%1, offline").arg(text);
    return text;
}

GameRecord umdTableModel::libraryOf(const Image &image) const
{
    // By content: a file forged to a dump's CRC has its own SHA-1, and nothing of the dump's marks.
    const QString key = libraryKey(image);
    return key.isEmpty() ? GameRecord() : m_library.value(key);
}

// Empty until the CRC-32 is known, even if a SHA-1 is already there; libraryOf then gives a
// default record, with no play time and no favourite mark.
QString umdTableModel::libraryKey(const Image &image)
{
    return image.crc32.isEmpty() ? QString() : image.sha1;
}

QVariant umdTableModel::displayValue(const Image &image, int column) const
{
    switch (column) {
    case GameIdColumn:
        return image.gameId;
    case TitleColumn:
        return image.title;
    case DiscIdColumn:
        return image.discId;
    case RegionColumn:
        return image.region;
    case FirmwareColumn:
        return image.firmware;
    case TypeColumn:
        return image.type;
    case StatusColumn:
        return statusCellText(image);
    case FileColumn:
        return PlainText::line(QFileInfo(image.path).fileName());
    case SizeColumn:
        return UmdDetails::humanSize(image.fileSize);
    case FormatColumn:
        return image.playsBadly.isEmpty() ? image.format : tr("%1 (plays badly)").arg(image.format);
    case PlayTimeColumn:
        return playTimeText(libraryOf(image).playSeconds);
    case LastPlayedColumn: {
        const QDateTime last = libraryOf(image).lastPlayed;
        return last.isValid() ? QLocale().toString(last.toLocalTime(), QLocale::ShortFormat) : QString();
    }
    case FavouriteColumn:
        return libraryOf(image).favourite ? QStringLiteral("\u2605")
                                                                                : QString();
    case PlayCountColumn: {
        const int count = libraryOf(image).playCount;
        return count > 0 ? QString::number(count) : QString();
    }
    case GameKeyColumn:
        return image.gameKey;
    case CacheKeyColumn:
        return image.cacheId;
    case ReleaseKeyColumn:
        return image.releaseKey;
    default:
        return QVariant();
    }
}

// Icons are drawn on first request and kept by status, since views ask for the decoration at each
// repaint. CrcCollision shares the red of Damaged; statusText tells the two apart.
QIcon umdTableModel::statusIcon(Status status) const
{
    auto found = m_statusIcons.constFind(int(status));
    if (found != m_statusIcons.constEnd())
        return *found;
    // A dot in the status's colour: green known, amber changed, grey unknown, red unreadable.
    QColor colour;
    switch (status) {
    case Status::Verified:
        colour = QColor(0x2e, 0x9d, 0x46);
        break;
    case Status::Modified:
        colour = QColor(0xe0, 0x8e, 0x0b);
        break;
    case Status::Damaged:
    case Status::CrcCollision:
        colour = QColor(0xd0, 0x30, 0x2f);
        break;
    case Status::Unknown:
        colour = QColor(0x8a, 0x8f, 0x98);
        break;
    }
    QIcon icon;
    // Two sizes, so that the icon need not be scaled up from 16 pixels. The margin is a fifth of
    // the side: at 16 it is 3.2, leaving a dot 9.6 across.
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(colour.darker(130));
        painter.setBrush(colour);
        const qreal margin = size / 5.0;
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        // Painting must be finished before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return *m_statusIcons.insert(int(status), icon);
}

// The row and column are checked against the current size, so an index past the end yields an
// empty value instead of reading outside the list. Roles such as StatusRole and PathRole ignore
// the column and answer for the whole record.
QVariant umdTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid() || item.row() >= m_rows.size() || item.column() >= ColumnCount)
        return QVariant();
    const Image &image = m_rows.at(item.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return displayValue(image, item.column());
    // Numbers and times are returned raw here, because their display text sorts wrongly: as text,
    // "10" comes before "9". Columns not named below sort by what they display.
    case SortRole:
        // Records without a GameID are ordered among themselves by folded title, which follows the
        // tilde.
        if (item.column() == GameIdColumn && image.gameId.isEmpty())
            return QStringLiteral("~") + m_titleKeys.value(item.row()); // after every "0123.45"
        if (item.column() == StatusColumn)
            return int(image.status);
        if (item.column() == SizeColumn)
            return image.fileSize;
        if (item.column() == PlayTimeColumn)
            return libraryOf(image).playSeconds;
        if (item.column() == PlayCountColumn)
            return libraryOf(image).playCount;
        if (item.column() == LastPlayedColumn) {
            // Recently played first when sorted descending; never played at the end.
            const QDateTime last =
                libraryOf(image).lastPlayed;
            return last.isValid() ? last.toMSecsSinceEpoch() : qint64(0);
        }
        if (item.column() == TitleColumn)
            return m_titleKeys.value(item.row());
        return displayValue(image, item.column());
    case StatusRole:
        return int(image.status);
    case SearchRole:
        return m_searchKeys.value(item.row());
    case OfflineRole:
        return image.offline;
    case PathRole:
        return image.path;
    case FavouriteRole:
        return libraryOf(image).favourite;
    case HiddenRole:
        return libraryOf(image).hidden;
    case FormatRole:
        return image.format;
    case PlaysBadlyRole:
        return image.playsBadly;
    case DuplicateRole:
        return image.sameContent > 0;
    case RegionRole:
        return image.region;
    case Qt::ForegroundRole:
        // Offline images are shown greyed: known, but not at hand.
        if (image.offline || !image.scanned)
            return QBrush(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
        return QVariant();
    // The first condition that holds gives the tip, so the order is a ranking: provisional
    // identification first, then a CRC collision, then an unreachable folder. An offline image
    // with a collision therefore explains the collision, though its cell also says offline.
    case Qt::ToolTipRole:
        if (item.column() == FormatColumn && !image.playsBadly.isEmpty())
            return tr("PPSSPP plays this CHD badly: %1").arg(image.playsBadly);
        if (item.column() != StatusColumn)
            return QVariant();
        if (image.identifiedByHeader)
            return tr("Named by the SHA-1 in its header; its content is being checked");
        if (image.awaitingHash)
            return tr("Named by its CRC-32; its SHA-1 is being computed to confirm it");
        if (image.status == Status::CrcCollision)
            return tr("Its CRC-32 is a known dump's, its SHA-1 is not: another content");
        if (image.offline)
            return tr("Its folder cannot be reached: %1")
                .arg(PlainText::line(QFileInfo(image.path).absolutePath()));
        if (!image.scanned)
            return tr("Found, not read yet");
        if (image.status == Status::Damaged)
            return PlainText::line(image.problem);
        if (!image.duplicateOf.isEmpty())
            return tr("Same content as %1").arg(PlainText::line(image.duplicateOf));
        // Reached with no duplicateOf to name, as for the image that counts as the original; it
        // gets the number of its copies instead.
        if (image.sameContent > 0)
            return image.sameContent == 1
                       ? tr("One other image has the same content")
                       : tr("%1 other images have the same content").arg(image.sameContent);
        return QVariant();
    case Qt::DecorationRole:
        if (item.column() == StatusColumn)
            return statusIcon(image.status);
        if (item.column() == RegionColumn) {
            const QString resource = flagResource(image.region);
            // One icon per region, made the first time a cell asks for it and shared by the rows
            // of that region.
            auto found = m_flags.constFind(resource);
            if (found == m_flags.constEnd())
                found = m_flags.insert(resource, QIcon(resource));
            return *found;
        }
        return QVariant();
    default:
        return QVariant();
    }
}

// GameKeyColumn, CacheKeyColumn and ReleaseKeyColumn carry values but have no heading, so they
// fall to the default.
QVariant umdTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    switch (section) {
    case GameIdColumn:
        return tr("GameID");
    case TitleColumn:
        return tr("Title");
    case DiscIdColumn:
        return tr("Disc ID");
    case RegionColumn:
        return tr("Region");
    case FirmwareColumn:
        return tr("FW");
    case TypeColumn:
        return tr("Type");
    case StatusColumn:
        return tr("Status");
    case FileColumn:
        return tr("File");
    case SizeColumn:
        return tr("Size");
    case FormatColumn:
        return tr("Format");
    case PlayTimeColumn:
        return tr("Play time");
    case LastPlayedColumn:
        return tr("Last played");
    case FavouriteColumn:
        return QStringLiteral("\u2605");
    case PlayCountColumn:
        return tr("Plays");
    default:
        return QVariant();
    }
}

// Brings the model to exactly this list: rows not in it go first, then the rest are updated or
// appended. Duplicates are marked once at the end, over the finished rows, hence the false.
void umdTableModel::setImages(const QList<Image> &images, bool readable)
{
    retainImages(images, readable);
    // applyFound turns the model readable, so it must not run for a cache that could not be read.
    if (m_readable)
        applyFound(images, false);
    markDuplicates();
}

// Removes rows whose path is not in the list and adds none; the caller brings the new records with
// applyFound. True means that rows were lost, so the duplicate marks may no longer hold.
bool umdTableModel::retainImages(const QList<Image> &images, bool readable)
{
    if (readable != m_readable || !readable) {
        // A first fill (or a cache that cannot be read) resets: views lay out once.
        const bool hadRows = !m_rows.isEmpty();
        beginResetModel();
        m_readable = readable;
        m_rows.clear();
        m_searchKeys.clear();
        m_titleKeys.clear();
        m_rowOfPath.clear();
        endResetModel();
        return hadRows;
    }
    QSet<QString> wanted;
    wanted.reserve(images.size());
    for (const Image &image : images)
        wanted.insert(image.path);
    return removeRowsWhere([&](const Image &image) { return !wanted.contains(image.path); });
}

// Updates rows already known by path and gathers the others for one append. Returns whether
// anything changed. With markDuplicatesNow false the old marks stay, and marking is left to the
// caller, as in setImages.
bool umdTableModel::applyFound(const QList<Image> &images, bool markDuplicatesNow)
{
    if (!m_readable) {
        // A scan may run on a cache that could not be read: what it finds is shown all the same.
        beginResetModel();
        m_readable = true;
        endResetModel();
    }
    bool changed = false;
    QList<Image> added;
    QHash<QString, int> addedAt;
    for (const Image &image : images) {
        const int row = rowOfPath(image.path);
        if (row >= 0) {
            // Duplicates are the model's to mark: an unchanged record must compare equal.
            Image incoming = image;
            incoming.duplicateOf = m_rows.at(row).duplicateOf;
            incoming.sameContent = m_rows.at(row).sameContent;
            if (setRow(row, incoming))
                changed = true;
            continue;
        }
        // A path met twice in one batch must still give one row, and the later record wins: A, B,
        // A2 with A and A2 on the same path appends A2, B.
        const auto again = addedAt.constFind(image.path);
        if (again != addedAt.constEnd()) {
            added[*again] = image;
            continue;
        }
        addedAt.insert(image.path, int(added.size()));
        added << image;
    }
    appendRows(added);
    changed = changed || !added.isEmpty();
    // Duplicates follow contents and paths: an unchanged batch (a rescan) leaves them be.
    if (changed && markDuplicatesNow)
        markDuplicates();
    return changed;
}

bool umdTableModel::applyGone(const QStringList &paths)
{
    const QSet<QString> gone(paths.cbegin(), paths.cend());
    const bool changed = removeRowsWhere([&](const Image &image) { return gone.contains(image.path); });
    if (changed)
        markDuplicates();
    return changed;
}

// Reaches images in subfolders too, since the path is only tested for its beginning. The whole row
// is announced because the grey text covers all its columns.
void umdTableModel::setFolderOffline(const QString &folder, bool offline)
{
    const QString prefix = withSlash(folder);
    for (int row = 0; row < m_rows.size(); ++row) {
        const Image &image = m_rows.at(row);
        if (image.offline != offline && image.path.startsWith(prefix)) {
            m_rows[row].offline = offline;
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        }
    }
}

// An empty folder list removes every row.
void umdTableModel::retainFolders(const QStringList &folders, bool subfolders)
{
    QStringList prefixes;
    for (const QString &folder : folders) {
        prefixes << withSlash(folder);
        // Paths may be recorded under the folder as written or with its links resolved, so both
        // forms are accepted. A folder that does not exist has no canonical path and keeps just
        // the written form.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            prefixes << withSlash(canonical);
    }
    removeRowsWhere([&](const Image &image) {
        for (const QString &prefix : std::as_const(prefixes)) {
            // Without subfolders, a further slash after the prefix rules the image out: for "/g/",
            // "/g/a.iso" stays and "/g/sub/b.iso" goes.
            if (image.path.startsWith(prefix) &&
                (subfolders || image.path.indexOf(QLatin1Char('/'), prefix.size()) < 0))
                return false;
        }
        return true;
    });
    markDuplicates();
}

// Keeps the record and its row, changing just the path and what derives from it. An unknown source
// path, or the same path twice, does nothing.
void umdTableModel::renamePath(const QString &from, const QString &to)
{
    const int row = rowOfPath(from);
    if (row < 0 || from == to)
        return;
    // The new path may already have a row, which must go because a path belongs to one row. Its
    // removal can shift the renamed row, so the row is looked up again afterwards.
    if (rowOfPath(to) >= 0)
        applyGone({to});
    const int at = rowOfPath(from);
    Image image = m_rows.at(at);
    image.path = to;
    // A title equal to the old file's base name came from the file name and follows it; any other
    // title is kept.
    if (image.title == PlainText::line(QFileInfo(from).completeBaseName()))
        image.title = PlainText::line(QFileInfo(to).completeBaseName());
    // The hash is moved before setRow, which leaves it alone but emits dataChanged, so a slot can
    // already find the row by its new path.
    m_rowOfPath.remove(from);
    m_rowOfPath.insert(to, at);
    setRow(at, image);
    // Path order decides which copy is the original, so a rename alone can change the marks.
    markDuplicates();
}

void umdTableModel::setLibrary(const QHash<QString, GameRecord> &records)
{
    m_library = records;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
}

// A record equal to the one held is ignored, and so is a default record under a key not held yet.
// Several rows can share a key, as copies have the same content, so the search does not stop at
// the first match.
void umdTableModel::setLibraryRecord(const QString &key, const GameRecord &record)
{
    if (key.isEmpty() || m_library.value(key) == record)
        return;
    m_library.insert(key, record);
    for (int row = 0; row < m_rows.size(); ++row) {
        if (libraryKey(m_rows.at(row)) == key)
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
}

// Replaces a record and rebuilds both its keys; the row must exist. An equal record emits nothing,
// which keeps an unchanged rescan from repainting the views. Callers that change the path must
// update m_rowOfPath themselves.
bool umdTableModel::setRow(int row, const Image &image)
{
    if (m_rows.at(row) == image)
        return false;
    m_rows[row] = image;
    m_searchKeys[row] = searchKey(image);
    m_titleKeys[row] = foldForSearch(image.title);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

// The paths must be new to the model and differ from one another; applyFound sees to both. Adding
// 2500 records to an empty model announces rows 0 to 999, 1000 to 1999 and 2000 to 2499.
void umdTableModel::appendRows(const QList<Image> &added)
{
    // A thousand rows at a time: a view takes in a slice faster than the whole at once.
    // (umdWidget hands a large collection over in slices, the window's events between.)
    constexpr int kSlice = 1000;
    for (int first = 0; first < added.size(); first += kSlice) {
        const int count = int(qMin<qsizetype>(kSlice, added.size() - first));
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size()) + count - 1);
        for (int k = first; k < first + count; ++k) {
            const Image &image = added.at(k);
            // The size before the append is the new row's number, so this must come before the
            // record is added.
            m_rowOfPath.insert(image.path, int(m_rows.size()));
            m_rows << image;
            m_searchKeys << searchKey(image);
            m_titleKeys << foldForSearch(image.title);
        }
        endInsertRows();
    }
}

// Going upwards leaves the numbers of the rows still to be tested unchanged. With six rows of
// which 1, 2 and 5 go, it removes 5 to 5, then 1 to 2, in two announcements instead of three. The
// row that ends a run is tested twice, so the predicate must give the same answer each time.
bool umdTableModel::removeRowsWhere(const std::function<bool(const Image &)> &goes)
{
    bool removed = false;
    // A contiguous run at a time from the bottom.
    for (int end = int(m_rows.size()) - 1; end >= 0;) {
        if (!goes(m_rows.at(end))) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && goes(m_rows.at(first - 1)))
            --first;
        beginRemoveRows(QModelIndex(), first, end);
        m_rows.remove(first, end - first + 1);
        m_searchKeys.remove(first, end - first + 1);
        m_titleKeys.remove(first, end - first + 1);
        endRemoveRows();
        removed = true;
        end = first - 1;
    }
    // A removal shifts the rows below it, so the path hash is rebuilt, once for all the runs.
    if (removed)
        reindex();
    return removed;
}

void umdTableModel::reindex()
{
    m_rowOfPath.clear();
    m_rowOfPath.reserve(m_rows.size());
    for (int row = 0; row < m_rows.size(); ++row)
        m_rowOfPath.insert(m_rows.at(row).path, row);
}

// Needs one mark per row, in row order. Rows whose marks are unchanged are left alone; for the
// others just the status cell is announced, as its text and tip are built from the marks.
void umdTableModel::markDuplicates()
{
    // The rule quindle-scan uses too: the first in path order is the original.
    const QVector<CollectionImages::DuplicateMark> marks = CollectionImages::duplicateMarks(m_rows);
    for (int row = 0; row < m_rows.size(); ++row) {
        const CollectionImages::DuplicateMark &mark = marks.at(row);
        Image &image = m_rows[row];
        if (image.duplicateOf != mark.duplicateOf || image.sameContent != mark.sameContent) {
            image.duplicateOf = mark.duplicateOf;
            image.sameContent = mark.sameContent;
            emit dataChanged(index(row, StatusColumn), index(row, StatusColumn));
        }
    }
}
