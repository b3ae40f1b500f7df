/*
 * Shows the table's images as a grid of covers that are loaded as they are needed. A repaint has
 * the delegate draw each visible tile: it finds the record through the chain of proxies and asks
 * the cover loader for its picture, and draws a placeholder while there is none. When a cover
 * arrives, onCoverLoaded() finds the tile by its path and repaints it. Whatever moves the tiles
 * drops the pending requests and repaints the whole viewport, which asks again for those in view.
 * Tile width is the one measure from which cover frame, cell and scroll step follow.
 */
#include "gui/collection/umdgridview.h"

#include "core/collection/coverloader.h"
#include "core/storage/databases.h"
#include "core/storage/sqlitefile.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/common/appsettings.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

using CollectionImages::Image;

namespace
{
const QString kTileWidthKey = QStringLiteral("collection/gridtile");
constexpr int kPadding = 6;
constexpr int kTitleLines = 2;
// Taller than wide, as a UMD case is; a landscape ICON0 sits in its middle.
constexpr double kCoverHeightPerWidth = 1.4;
constexpr double kOfflineOpacity = 0.4;
constexpr double kPi = 3.14159265358979323846;

// Lays `text` out in `rect`, at most `maxLines` lines; the last one ends in an
// ellipsis when the text goes on. Returns the height used.
int drawLines(QPainter *painter, const QRect &rect, const QString &text, int maxLines,
              Qt::Alignment alignment)
{
    const QFontMetrics metrics = painter->fontMetrics();
    // At least one line, even in a rectangle lower than the font. A height of 40 with a line
    // spacing of 15 has room for 2.
    const int lines = std::min(maxLines, std::max(1, rect.height() / metrics.lineSpacing()));
    QTextLayout layout(text, painter->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (int n = 0; n < lines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        const QString part = text.mid(line.textStart(), line.textLength());
        // The last permitted line elides all the text that is left and not just its own part,
        // since the part alone would fit and get no ellipsis. simplified() turns line breaks into
        // spaces.
        if (n == lines - 1 && line.textStart() + line.textLength() < text.size())
            shown << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight,
                                        rect.width());
        else
            shown << part.trimmed();
    }
    layout.endLayout();
    // The lines are gathered first and drawn afterwards, because centring them needs their number.
    const int height = int(shown.size()) * metrics.lineSpacing();
    int y = rect.top();
    if (alignment & Qt::AlignVCenter)
        y += (rect.height() - height) / 2;
    for (const QString &line : std::as_const(shown)) {
        painter->drawText(QRect(rect.left(), y, rect.width(), metrics.lineSpacing()),
                          int(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
                          line);
        y += metrics.lineSpacing();
    }
    return height;
}

// Ten corners, 36 degrees apart, lie by turns on the full radius and on 0.45 of it: 10 and 4.5 for
// a radius of 10. The first is at -90 degrees, which points up because y grows downwards.
QPolygonF star(const QPointF &centre, qreal radius)
{
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 == 0 ? radius : radius * 0.45;
        const qreal angle = -kPi / 2 + i * kPi / 5;
        points << centre + QPointF(r * std::cos(angle), r * std::sin(angle));
    }
    return points;
}
} // namespace

// Draws one tile: the cover, or a placeholder with the title, the title below,
// the status mark at the cover's top right and the favourite star at its top left.
class UmdGridDelegate : public QStyledItemDelegate
{
public:
    explicit UmdGridDelegate(UmdGridView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return tileSize(m_view->tileWidth(), option.fontMetrics);
    }

    // Margin, cover, half a margin, two title lines, margin. A width of 160 with a line spacing of
    // 16 gives 6 + 207 + 3 + 32 + 6 = 254. applyTileSize() sets the grid's cells from this, so
    // paint() has to keep to the same measures.
    static QSize tileSize(int width, const QFontMetrics &metrics)
    {
        const QSize frame = coverFrame(width);
        return QSize(width, kPadding + frame.height() + kPadding / 2 + kTitleLines * metrics.lineSpacing() +
                                kPadding);
    }

    // The width less a margin on both sides, and 1.4 times that in height: 160 gives 148 by 207.
    static QSize coverFrame(int width)
    {
        const int coverWidth = width - 2 * kPadding;
        return QSize(coverWidth, int(std::lround(coverWidth * kCoverHeightPerWidth)));
    }

    // Draws from the back to the front: panel, focus frame, cover or placeholder, marks, title.
    // The style draws just the panel and the focus frame; everything else is placed here.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem panel(option);
        // Fills the copy from the model for the style's sake; option itself stays as the view
        // passed it and is used for the rest.
        initStyleOption(&panel, index);
        // The whole tile shows the selection (styles otherwise fill only the text's rectangle).
        panel.showDecorationSelected = true;
        const QWidget *widget = panel.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
        // Where the keyboard is, for those who move through the grid with it; under
        // the cover, since some styles fill the frame.
        if (option.state.testFlag(QStyle::State_HasFocus)) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.rect = option.rect.adjusted(1, 1, -1, -1);
            // Some styles draw a focus frame only when the keyboard flag is set.
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            focus.backgroundColor = option.palette.color(
                option.state.testFlag(QStyle::State_Selected) ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }

        const Image *image = m_view->imageOf(index);
        const QString title = index.data(Qt::DisplayRole).toString();
        const bool offline = index.data(umdTableModel::OfflineRole).toBool();
        const QVariant foreground = index.data(Qt::ForegroundRole);
        const bool selected = option.state.testFlag(QStyle::State_Selected);

        // The view uses one painter for all its tiles, so pen, font and opacity must not leak into
        // the next one.
        painter->save();
        const QSize frame = coverFrame(m_view->tileWidth());
        const QRect coverArea(option.rect.left() + (option.rect.width() - frame.width()) / 2,
                              option.rect.top() + kPadding, frame.width(), frame.height());
        // The cover is asked for in device pixels: a frame of 148 by 207 on a screen with ratio 2
        // asks for 296 by 414, which would otherwise be scaled up and blurred.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QImage cover =
            image ? m_view->coverLoader()->cover(*image, (QSizeF(frame) * ratio).toSize()) : QImage();
        QRect drawn = coverArea;
        if (!cover.isNull()) {
            // The largest size of the same shape that fits, centred in the frame. A picture of 144
            // by 80 in a frame of 148 by 207 becomes 148 by 82 and starts 62 pixels down.
            const QSize fitted = cover.size().scaled(frame, Qt::KeepAspectRatio);
            drawn = QRect(QPoint(coverArea.left() + (frame.width() - fitted.width()) / 2,
                                 coverArea.top() + (frame.height() - fitted.height()) / 2),
                          fitted);
            if (offline)
                painter->setOpacity(kOfflineOpacity);
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(drawn, cover);
            // Full strength again before the marks and the title, so that only the picture of an
            // offline image is faded.
            painter->setOpacity(1.0);
        } else {
            drawPlaceholder(painter, option, coverArea, title, offline);
        }

        // Placed on the rectangle the picture really fills, so a landscape picture carries the
        // marks on its own corners and not in the empty frame above it.
        drawStatusMark(painter, index, drawn, offline);
        if (index.data(umdTableModel::FavouriteRole).toBool())
            drawFavourite(painter, drawn);

        // In the colour group the panel was drawn in: a window in the background draws
        // its selection in the inactive colours, and white text would vanish on it.
        const QPalette::ColorGroup group = !option.state.testFlag(QStyle::State_Enabled) ? QPalette::Disabled
                                           : option.state.testFlag(QStyle::State_Active) ? QPalette::Active
                                                                                          : QPalette::Inactive;
        QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        // The model's own text colour gives way to the selection's, which is chosen to be readable
        // on the highlight.
        if (!selected && foreground.canConvert<QBrush>())
            text = foreground.value<QBrush>().color();
        painter->setPen(text);
        painter->setFont(option.font);
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height,
        // hence the 1.
        const QRect titleRect(option.rect.left() + kPadding / 2, coverArea.bottom() + 1 + kPadding / 2,
                              option.rect.width() - kPadding, kTitleLines * option.fontMetrics.lineSpacing());
        drawLines(painter, titleRect, title, kTitleLines, Qt::AlignHCenter | Qt::AlignTop);
        painter->restore();
    }

    // Shows the tooltip from the record rather than from the display text. The tile's rectangle
    // goes along with it, so that the tooltip closes once the mouse leaves the tile.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // Other kinds of help, such as "What's This?", are left to the base class.
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const Image *image = m_view->imageOf(index);
        if (!image)
            return false;
        // The whole title, which the tile may elide, and what the Status column says.
        QToolTip::showText(event->globalPos(),
                           image->title + QLatin1Char('\n') + umdTableModel::statusCellText(*image), view,
                           option.rect);
        return true;
    }

private:
    static void drawPlaceholder(QPainter *painter, const QStyleOptionViewItem &option, const QRect &area,
                                const QString &title, bool offline)
    {
        const QPalette &palette = option.palette;
        QColor fill = palette.color(QPalette::Button);
        QColor edge = palette.color(QPalette::Mid);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(edge, 1));
        painter->setBrush(fill);
        // Half a pixel inwards: an antialiased line of width 1 then covers whole pixels instead of
        // smearing over two.
        painter->drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->setPen(palette.color(offline ? QPalette::Disabled : QPalette::Normal, QPalette::ButtonText));
        QFont font = option.font;
        font.setBold(true);
        painter->setFont(font);
        const int margin = std::max(4, area.width() / 10);
        const QRect inside = area.adjusted(margin, margin, -margin, -margin);
        // As many lines as fit inside the margins, and never fewer than one, so that a small tile
        // still shows the start of its title.
        const int lines = std::max(1, inside.height() / QFontMetrics(font).lineSpacing());
        drawLines(painter, inside, title, lines, Qt::AlignCenter);
    }

    static void drawStatusMark(QPainter *painter, const QModelIndex &index, const QRect &cover, bool offline)
    {
        // An eighth of the picture's width within fixed limits: 148 gives 18, while a picture
        // narrower than 96 keeps the minimum of 12.
        const int size = std::clamp(cover.width() / 8, 12, 22);
        const QRect mark(cover.right() - size - 2, cover.top() + 2, size, size);
        painter->setRenderHint(QPainter::Antialiasing);
        // A light ring keeps the mark visible on any cover.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(255, 255, 255, 210));
        painter->drawEllipse(mark);
        if (offline) {
            // Hollow: known, but not at hand.
            painter->setPen(QPen(QColor(0x5a, 0x5e, 0x66), std::max(2, size / 6)));
            painter->setBrush(Qt::NoBrush);
            const int inset = size / 4;
            painter->drawEllipse(mark.adjusted(inset, inset, -inset, -inset));
            return;
        }
        // The table's own status dot, so that both views speak with one colour.
        const QIcon icon =
            index.siblingAtColumn(umdTableModel::StatusColumn).data(Qt::DecorationRole).value<QIcon>();
        // Drawn an eighth larger on each side, so a mark of 18 gets an icon area of 22.
        icon.paint(painter, mark.adjusted(-size / 8, -size / 8, size / 8, size / 8));
    }

    static void drawFavourite(QPainter *painter, const QRect &cover)
    {
        const int size = std::clamp(cover.width() / 7, 14, 26);
        // Divided by 2.0 and not by 2, which keeps an odd size centred: 21 gives 10.5.
        const QPointF centre(cover.left() + 2 + size / 2.0, cover.top() + 2 + size / 2.0);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(0x80, 0x5b, 0x00), 1));
        painter->setBrush(QColor(0xff, 0xc4, 0x1a));
        painter->drawPolygon(star(centre, size / 2.0));
    }

    UmdGridView *m_view;
};

UmdGridView::UmdGridView(QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("umdGrid"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    // Lays the items out in batches and returns to the event loop between them, so that a large
    // collection does not block the window.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows, so that the table's selectedRows() sees what the grid selected.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    setItemDelegate(new UmdGridDelegate(this));
    // The stored value may be missing, out of range or no number at all; toInt() makes 0 of the
    // last, which is raised to the minimum. It has to be set before applyTileSize() measures the
    // tile.
    m_tileWidth = std::clamp(AppSettings::instance()->value(kTileWidthKey, kDefaultTileWidth).toInt(),
                             kMinTileWidth, kMaxTileWidth);
    applyTileSize();
}

UmdGridView::~UmdGridView() = default;

// Attaches the grid to the table's model and shares its selection, so that rows chosen in one view
// are chosen in the other. The proxies are recorded from the outermost to the one on the table;
// imageOf() walks them in that order and viewIndexOfPath() in reverse.
void UmdGridView::setModelAndSelection(QAbstractItemModel *proxy, QItemSelectionModel *selection)
{
    // Drops the connections made at the end of this method for the former model, which would
    // otherwise go on calling this view.
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    setModel(proxy);
    setModelColumn(umdTableModel::TitleColumn);
    // Qt accepts a selection model only for the view's own model; with any other the grid keeps
    // the one setModel() made.
    if (selection && selection->model() == proxy) {
        // The one setModel() made is not used: the table's is.
        QItemSelectionModel *made = selectionModel();
        setSelectionModel(selection);
        // setSelectionModel() does not delete the one it replaces. Only a model this view owns is
        // freed, never one that belongs to another view.
        if (made && made != selection && made->parent() == this)
            made->deleteLater();
    }

    m_proxies.clear();
    m_table = nullptr;
    QAbstractItemModel *level = proxy;
    while (auto *step = qobject_cast<QAbstractProxyModel *>(level)) {
        m_proxies << step;
        level = step->sourceModel();
    }
    // Null when the chain ends in some other model; imageOf() and viewIndexOfPath() then find
    // nothing.
    m_table = qobject_cast<umdTableModel *>(level);

    if (proxy) {
        // Sorting, filtering and rows coming and going move the tiles under the screen.
        const auto moved = [this] { visibleTilesChanged(); };
        connect(proxy, &QAbstractItemModel::layoutChanged, this, moved);
        connect(proxy, &QAbstractItemModel::modelReset, this, moved);
        connect(proxy, &QAbstractItemModel::rowsInserted, this, moved);
        connect(proxy, &QAbstractItemModel::rowsRemoved, this, moved);
    }
}

// Never returns null. The other methods test m_covers itself instead, so that a drop or a clear
// does not create a loader just to empty it.
CoverLoader *UmdGridView::coverLoader()
{
    if (!m_covers) {
        // Made on first use: the databases are open by the time anything is painted.
        m_covers = new CoverLoader(SqliteFile::fileOf(gameDb()), SqliteFile::fileOf(collectionDb()), this);
        m_covers->setThumbnailsFolder(AppSettings::instance()->thumbnailsFolder);
        connect(m_covers, &CoverLoader::coverLoaded, this, &UmdGridView::onCoverLoaded);
    }
    return m_covers;
}

// Maps a view index down to its record, or gives null if the chain does not fit.
const Image *UmdGridView::imageOf(const QModelIndex &index) const
{
    if (!m_table || !index.isValid())
        return nullptr;
    QModelIndex source = index;
    for (const QPointer<QAbstractProxyModel> &proxy : m_proxies) {
        // A QPointer turns null when its proxy is deleted, and mapToSource() must not be given an
        // index of another model, so both are checked at every step.
        if (!proxy || source.model() != proxy)
            return nullptr;
        source = proxy->mapToSource(source);
    }
    if (source.model() != m_table)
        return nullptr;
    return m_table->imageAt(source.row());
}

// The way back from imageOf(): from the table's row out through the proxies. A row that a filter
// hides maps to an invalid index, which the remaining proxies pass on as invalid.
QModelIndex UmdGridView::viewIndexOfPath(const QString &path) const
{
    if (!m_table)
        return QModelIndex();
    const int row = m_table->rowOfPath(path);
    if (row < 0)
        return QModelIndex();
    QModelIndex index = m_table->index(row, umdTableModel::TitleColumn);
    for (auto proxy = m_proxies.crbegin(); proxy != m_proxies.crend(); ++proxy) {
        if (!*proxy)
            return QModelIndex();
        index = (*proxy)->mapFromSource(index);
    }
    return index;
}

QSize UmdGridView::coverFrame() const
{
    return UmdGridDelegate::coverFrame(m_tileWidth);
}

// The caller's parent owns the slider. The two connections at the end form a ring that stops by
// itself, because setTileWidth() and QSlider::setValue() both do nothing when the value is
// unchanged.
QSlider *UmdGridView::sizeSlider(QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QStringLiteral("gridSizeSlider"));
    // The range comes before the value: a new slider runs from 0 to 99 and would cut a larger
    // width down. Both come before the connections, so that setting them up does not write to the
    // settings.
    slider->setRange(kMinTileWidth, kMaxTileWidth);
    slider->setSingleStep(8);
    slider->setPageStep(32);
    slider->setValue(m_tileWidth);
    slider->setToolTip(tr("Size of the covers"));
    slider->setAccessibleName(tr("Cover size"));
    connect(slider, &QSlider::valueChanged, this, &UmdGridView::setTileWidth);
    connect(this, &UmdGridView::tileWidthChanged, slider, &QSlider::setValue);
    return slider;
}

void UmdGridView::setTileWidth(int width)
{
    // Limited before it is compared, so that a width beyond the end counts as unchanged when the
    // tiles are at that end already.
    width = std::clamp(width, kMinTileWidth, kMaxTileWidth);
    if (width == m_tileWidth)
        return;
    m_tileWidth = width;
    AppSettings::instance()->setValue(kTileWidthKey, width);
    applyTileSize();
    // Emitted last, when setting and layout already have the new width.
    emit tileWidthChanged(width);
}

void UmdGridView::applyTileSize()
{
    const QSize tile = UmdGridDelegate::tileSize(m_tileWidth, fontMetrics());
    // A grid of fixed cells: the layout needs no size hint per item, and a new
    // width lays the tiles out again.
    setGridSize(tile);
    // A quarter of a tile for each step, 63 pixels for a tile of 254; the minimum of 1 keeps the
    // scroll bar moving.
    verticalScrollBar()->setSingleStep(std::max(1, tile.height() / 4));
    visibleTilesChanged();
}

void UmdGridView::setCatalogueFile(const QString &catalogueFile)
{
    // Before the first paint there is no loader to tell; coverLoader() takes the file from the
    // open database when it makes one.
    if (m_covers)
        m_covers->setCatalogueFile(catalogueFile);
    viewport()->update();
}

void UmdGridView::reloadCovers()
{
    if (m_covers) {
        // The folder is set before the covers are dropped, so that those the repaint asks for are
        // looked up in the new one.
        m_covers->setThumbnailsFolder(AppSettings::instance()->thumbnailsFolder);
        m_covers->clear();
    }
    viewport()->update();
}

void UmdGridView::visibleTilesChanged()
{
    // Requests of tiles that left the screen are forgotten; the full repaint
    // that follows asks again for those still on it.
    if (m_covers)
        m_covers->dropPending();
    viewport()->update();
}

// Repaints the one tile concerned. A cover whose image has been filtered out or has left the table
// in the meantime has no tile and needs no repaint.
void UmdGridView::onCoverLoaded(const QString &path)
{
    const QModelIndex index = viewIndexOfPath(path);
    if (index.isValid())
        update(index);
}

// The folder has to be set before the base class paints, since that is when the delegate asks for
// covers. It is also here that the loader is normally made.
void UmdGridView::paintEvent(QPaintEvent *event)
{
    // The settings dialog may have named another thumbnails folder.
    coverLoader()->setThumbnailsFolder(AppSettings::instance()->thumbnailsFolder);
    QListView::paintEvent(event);
}

void UmdGridView::scrollContentsBy(int dx, int dy)
{
    // Scrolling by itself repaints little more than the strip that comes into view. As the pending
    // requests are dropped, the tiles that merely moved need the full repaint to ask for their
    // covers again.
    QListView::scrollContentsBy(dx, dy);
    visibleTilesChanged();
}

void UmdGridView::resizeEvent(QResizeEvent *event)
{
    // The base class handles the new size first; the tiles that are then in view ask for their
    // covers in the repaint.
    QListView::resizeEvent(event);
    visibleTilesChanged();
}

void UmdGridView::hideEvent(QHideEvent *event)
{
    // Nothing of a hidden grid is on screen.
    if (m_covers)
        m_covers->dropPending();
    QListView::hideEvent(event);
}
