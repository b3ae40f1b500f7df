#include "gui/collection/umdtablemodel.h"

#include "core/collection/umddetails.h"
#include "core/storage/databases.h"
#include "gui/common/background.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QSet>

using CollectionImages::Image;
using CollectionImages::Status;

namespace
{
bool sameImage(const Image &a, const Image &b)
{
    return a.cacheId == b.cacheId && a.path == b.path && a.fileSize == b.fileSize && a.crc32 == b.crc32 &&
           a.status == b.status && a.releaseKey == b.releaseKey && a.gameId == b.gameId && a.title == b.title &&
           a.discId == b.discId && a.region == b.region && a.firmware == b.firmware && a.type == b.type &&
           a.duplicateOf == b.duplicateOf && a.sameContent == b.sameContent && a.problem == b.problem &&
           a.dumpName == b.dumpName && a.imageSize == b.imageSize;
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

int umdTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_readable ? 0 : ColumnCount;
}

QString umdTableModel::flagResource(const QString &region)
{
    return QStringLiteral(":/flags/") + region + QStringLiteral(".png");
}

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

namespace
{
QString searchKey(const Image &image)
{
    return umdTableModel::foldForSearch(QStringList{image.title, image.discId, image.region, image.crc32,
                                                    QFileInfo(image.path).fileName()}
                                            .join(QChar(0x1f)));
}
} // namespace

QString umdTableModel::statusText(Status status)
{
    switch (status) {
    case Status::Verified:
        return tr("Verified");
    case Status::Modified:
        return tr("Modified");
    case Status::Damaged:
        return tr("Damaged");
    case Status::Unknown:
        break;
    }
    return tr("Unknown");
}

const Image *umdTableModel::imageAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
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
        return image.sameContent > 0 ? tr("%1, duplicate").arg(statusText(image.status))
                                     : statusText(image.status);
    case FileColumn:
        return QFileInfo(image.path).fileName();
    case SizeColumn:
        return UmdDetails::humanSize(image.fileSize);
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
        colour = QColor(0xd0, 0x30, 0x2f);
        break;
    case Status::Unknown:
        colour = QColor(0x8a, 0x8f, 0x98);
        break;
    }
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(colour.darker(130));
        painter.setBrush(colour);
        const qreal margin = size / 5.0;
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return *m_statusIcons.insert(int(status), icon);
}

QVariant umdTableModel::data(const QModelIndex &item, int role) const
{
    if (!item.isValid() || item.row() >= m_rows.size() || item.column() >= ColumnCount)
        return QVariant();
    const Image &image = m_rows.at(item.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return displayValue(image, item.column());
    case SortRole:
        if (item.column() == GameIdColumn && image.gameId.isEmpty())
            return QStringLiteral("~") + m_titleKeys.value(item.row()); // after every "0123.45"
        if (item.column() == StatusColumn)
            return int(image.status);
        if (item.column() == SizeColumn)
            return image.fileSize;
        if (item.column() == TitleColumn)
            return m_titleKeys.value(item.row());
        return displayValue(image, item.column());
    case StatusRole:
        return int(image.status);
    case SearchRole:
        return m_searchKeys.value(item.row());
    case Qt::ToolTipRole:
        if (item.column() != StatusColumn)
            return QVariant();
        if (image.status == Status::Damaged)
            return image.problem;
        if (!image.duplicateOf.isEmpty())
            return tr("Same content as %1").arg(image.duplicateOf);
        if (image.sameContent > 0)
            return image.sameContent == 1 ? tr("One other image has the same content")
                                          : tr("%1 other images have the same content").arg(image.sameContent);
        return QVariant();
    case Qt::DecorationRole:
        if (item.column() == StatusColumn)
            return statusIcon(image.status);
        if (item.column() == RegionColumn) {
            const QString resource = flagResource(image.region);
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
    default:
        return QVariant();
    }
}

void umdTableModel::refresh()
{
    // Events are handled while a refresh runs: one asked for meanwhile runs after it.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        const QString catalogue = gameDb().databaseName();
        const QString cache = collectionDb().databaseName();
        const CollectionImages::Result result = inBackground<CollectionImages::Result>(
            [&] { return CollectionImages::loadAvailable(catalogue, cache); });
        setImages(result.images, result.ok);
    } while (m_refreshAgain);
    m_refreshing = false;
}

void umdTableModel::setImages(const QList<Image> &images, bool readable)
{
    if (readable != m_readable || !readable) {
        beginResetModel();
        m_readable = readable;
        m_rows = readable ? images : QList<Image>();
        m_searchKeys.clear();
        m_titleKeys.clear();
        for (const Image &image : std::as_const(m_rows)) {
            m_searchKeys << searchKey(image);
            m_titleKeys << foldForSearch(image.title);
        }
        endResetModel();
        return;
    }

    QHash<qint64, int> wanted;
    wanted.reserve(images.size());
    for (int i = 0; i < images.size(); ++i)
        wanted.insert(images.at(i).cacheId, i);

    // Rows that went, a contiguous run at a time from the bottom.
    for (int end = int(m_rows.size()) - 1; end >= 0;) {
        if (wanted.contains(m_rows.at(end).cacheId)) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).cacheId))
            --first;
        beginRemoveRows(QModelIndex(), first, end);
        m_rows.remove(first, end - first + 1);
        m_searchKeys.remove(first, end - first + 1);
        m_titleKeys.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    // Rows that stay, with their new values.
    QSet<qint64> present;
    present.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i) {
        const qint64 key = m_rows.at(i).cacheId;
        present.insert(key);
        const Image &fresh = images.at(wanted.value(key));
        if (!sameImage(fresh, m_rows.at(i))) {
            m_rows[i] = fresh;
            m_searchKeys[i] = searchKey(fresh);
            m_titleKeys[i] = foldForSearch(fresh.title);
            emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
        }
    }

    // Rows that came.
    QList<Image> added;
    for (const Image &image : images) {
        if (!present.contains(image.cacheId))
            added << image;
    }
    // In slices, with the events handled between them: a view sorting and sizing
    // thousands of new rows at once would hold up the window.
    constexpr int kSlice = 2000;
    for (int first = 0; first < added.size(); first += kSlice) {
        if (first > 0)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const int count = int(qMin<qsizetype>(kSlice, added.size() - first));
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size()) + count - 1);
        m_rows += added.mid(first, count);
        for (int k = first; k < first + count; ++k) {
            m_searchKeys << searchKey(added.at(k));
            m_titleKeys << foldForSearch(added.at(k).title);
        }
        endInsertRows();
    }
}
