/*
 * Finds texts in a shown window that do not get the room they need, and returns one line per
 * finding. cutTexts walks the visible children: item views are checked column by column, while
 * labels, buttons and combo boxes are each reduced to a needed and an available width, compared
 * with each other and with what the parents leave visible. Widgets outside scroll areas are also
 * collected and compared in pairs for overlaps at the end. Everything is read from the current
 * geometry and style, so the window must be shown and laid out before the call.
 */
#include "textfit.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QToolButton>

namespace
{

// Falls back to the class name, so that a widget without an object name can still be told apart in
// the report.
QString nameOf(const QWidget *w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

QString quoted(const QString &text)
{
    // simplified() turns line breaks into spaces, which keeps a finding on one line. A text of 60
    // characters is cut to 47 and an ellipsis, 48 in all.
    QString shown = text.simplified();
    if (shown.size() > 48)
        shown = shown.left(47) + QChar(0x2026);
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

// A widget in a scroll area may be scrolled out of sight: being clipped there is no fault.
bool inScrollArea(const QWidget *w, const QWidget *window)
{
    // Starts at the parent and stops before the window, so neither a scroll area that is itself
    // the widget nor a window that is one counts.
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    }
    return false;
}

// The part of `w` (in window coordinates) that its parents leave visible.
QRect visiblePart(const QWidget *w, const QWidget *window)
{
    QRect part(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        // Cuts the rectangle down by one parent after the other, up to and including the window. A
        // widget 100 wide at x = 250 in a window 300 wide keeps 50; one wholly outside ends up
        // empty.
        part &= QRect(p == window ? QPoint(0, 0) : p->mapTo(window, QPoint(0, 0)), p->size());
        if (p == window)
            break;
    }
    return part;
}

// Removes the mnemonic marks, which take no width on screen. "&Open" becomes "Open", and in "A &&
// B" only the second mark goes, which leaves the one that is drawn.
QString plain(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// The width a button's or box's text (and icon) takes, and the room its style gives it.
struct Fit {
    // Both values stay 0 for a widget whose width is not to be judged, since 0 > 0 reports
    // nothing.
    int needed = 0;
    int room = 0;
};

Fit buttonFit(const QAbstractButton *button)
{
    if (auto *tool = qobject_cast<const QToolButton *>(button)) {
        // Most show their icon alone; the others need what their size hint says.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
            return {};
        return {tool->sizeHint().width(), tool->width()};
    }
    QStyleOptionButton option;
    // Copies the widget's rectangle, state and font metrics into the option. Without the rectangle
    // the style could not work out the contents area below.
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // Each kind of button has its own contents area; for a check box or radio button it leaves out
    // the indicator. Push buttons are the default.
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    int extra = 0;
    if (qobject_cast<const QCheckBox *>(button)) {
        contents = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton *>(button)) {
        contents = QStyle::SE_RadioButtonContents;
    } else if (auto *push = qobject_cast<const QPushButton *>(button); push && push->menu()) {
        option.features |= QStyleOptionButton::HasMenu;
        // The menu arrow shares the contents area with the text, so its width is added to what is
        // needed.
        extra = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
    }
    Fit fit;
    // With an icon, 4 px are added for the gap: a text of 60 px beside an icon of 16 px needs 80.
    fit.needed = button->fontMetrics().horizontalAdvance(plain(button->text())) + extra;
    if (!button->icon().isNull())
        fit.needed += button->iconSize().width() + 4;
    fit.room = button->style()->subElementRect(contents, &option, button).width();
    return fit;
}

// Judges the current entry only; a longer one in the list goes unnoticed until it is chosen. The
// room is the edit field alone, without the frame and the arrow.
Fit comboFit(const QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.currentText = combo->currentText();
    option.currentIcon = combo->itemIcon(combo->currentIndex());
    option.iconSize = combo->iconSize();
    Fit fit;
    fit.needed = combo->fontMetrics().horizontalAdvance(combo->currentText());
    if (!option.currentIcon.isNull())
        fit.needed += combo->iconSize().width() + 4;
    fit.room = combo->style()
                   ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                   .width();
    return fit;
}

// Texts that read like names from the code ("umdWidget", "TextLabel") rather than words.
bool looksInternal(const QString &text)
{
    // Asks for a word that starts in lower case and has a capital later on: "(umdWidget)" matches,
    // "ReadMe" does not. Both objects are static, so the pattern is built once and not for each
    // text.
    static const QRegularExpression camel(QStringLiteral("(^|[\\s(\\[])[a-z]+[A-Z][A-Za-z]*($|[\\s:;,.)\\]])"));
    static const QStringList placeholders{"TextLabel", "PushButton", "CheckBox", "RadioButton",
                                          "GroupBox",  "Form",       "Dialog",   "MainWindow"};
    const QString t = text.trimmed();
    // The placeholder names must be the whole text. "Dialog" alone is reported, "Dialog settings"
    // is not.
    return camel.match(t).hasMatch() || placeholders.contains(t) || t.contains(QLatin1String("<unkn>"));
}

// Where a widget draws: a label its text or picture as aligned, anything else all of it
// (window coordinates).
QRect inkRect(const QWidget *w, const QWidget *window)
{
    // Narrowing a label to its content avoids false alarms: a text of 80 px, left-aligned in a
    // label 300 px wide, does not clash with a widget over the empty 220 px. The content is
    // bounded by the label's size, since nothing is drawn beyond it.
    QRect ink = w->rect();
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        QSize content = label->sizeHint();
        if (label->wordWrap())
            content = QSize(label->width(), label->heightForWidth(label->width()));
        ink = QStyle::alignedRect(label->layoutDirection(), label->alignment(), content.boundedTo(w->size()),
                                  label->contentsRect());
    }
    return QRect(w->mapTo(window, ink.topLeft()), ink.size());
}

bool related(const QWidget *a, const QWidget *b)
{
    // A child lies within its ancestor by design, so such a pair is no overlap.
    return a->isAncestorOf(b) || b->isAncestorOf(a);
}

// Texts and pictures drawn over one another (widgets placed by hand that the text outgrew).
void checkOverlaps(const QList<QWidget *> &shown, const QWidget *window, QStringList *lines)
{
    for (int i = 0; i < shown.size(); ++i) {
        // Starting at i + 1 compares each pair once. The work grows with the square of the list:
        // 50 widgets make 1225 pairs.
        for (int j = i + 1; j < shown.size(); ++j) {
            const QWidget *a = shown.at(i);
            const QWidget *b = shown.at(j);
            if (related(a, b))
                continue;
            const QRect overlap = inkRect(a, window) & inkRect(b, window);
            // Both sides must exceed 2 px, so widgets that merely touch along an edge are let
            // through, for example an overlap of 40x2.
            if (overlap.width() > 2 && overlap.height() > 2)
                *lines << QStringLiteral("%1 and %2 are drawn over one another").arg(nameOf(a), nameOf(b));
        }
    }
}

void checkColumns(const QAbstractItemView *view, const QHeaderView *header, QStringList *lines)
{
    const QAbstractItemModel *model = view->model();
    if (!model || !header->isVisible())
        return;
    for (int visual = 0; visual < header->count(); ++visual) {
        // Columns may have been moved by the user. The header counts positions from left to right,
        // while the model and the size hints go by the logical index.
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        const int width = header->sectionSize(logical);
        const QString title = model->headerData(logical, Qt::Horizontal).toString();
        const int headerNeeds = header->sectionSizeHint(logical);
        // Header and cells are compared separately, so one column can give two lines.
        const int cellsNeed = view->sizeHintForColumn(logical);
        if (headerNeeds > width)
            *lines << QStringLiteral("%1 column %2: header needs %3 px, has %4")
                          .arg(nameOf(view), quoted(title))
                          .arg(headerNeeds)
                          .arg(width);
        if (cellsNeed > width)
            *lines << QStringLiteral("%1 column %2: cells need %3 px, have %4")
                          .arg(nameOf(view), quoted(title))
                          .arg(cellsNeed)
                          .arg(width);
    }
}

} // namespace

QStringList cutTexts(QWidget *window)
{
    QStringList lines;
    QList<QWidget *> drawn; // for the overlap check
    if (looksInternal(window->windowTitle()))
        lines << QStringLiteral("window title %1 reads like a name from the code")
                     .arg(quoted(window->windowTitle()));
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Leaves out hidden widgets, such as those on tabs that are not in front, and the contents
        // of dialogs that are children of this window but windows of their own.
        if (!w->isVisible() || w->window() != window)
            continue;
        if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            for (const QHeaderView *header : view->findChildren<QHeaderView *>()) {
                // findChildren also goes down into nested widgets; the parent test keeps to the
                // header that belongs to this view.
                if (header->orientation() == Qt::Horizontal && header->parentWidget() == view)
                    checkColumns(view, header, &lines);
            }
            continue;
        }
        QString text;
        Fit fit;
        bool vertical = false;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            text = label->text();
            if (text.isEmpty()) {
                // A label with only a picture has no text to measure, but text may still be drawn
                // over it.
                if (!label->pixmap().isNull() && !inScrollArea(w, window))
                    drawn << w;
                continue;
            }
            // A line may lose a little of its leading unseen; a quarter of it is a cut.
            const int slack = label->fontMetrics().height() / 4;
            if (label->wordWrap()) {
                // Wrapped text can flow, so only its minimum width has to fit. Whether the lines
                // it then takes fit as well is decided by the height at the present width.
                fit = {label->minimumSizeHint().width(), label->width()};
                vertical = label->heightForWidth(label->width()) > label->height() + slack;
            } else {
                fit = {label->sizeHint().width(), label->width()};
                vertical = label->sizeHint().height() > label->height() + slack;
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            text = button->text();
            // Buttons in a scroll area are skipped altogether, whereas labels and combo boxes
            // there still have their own width checked.
            if (text.isEmpty() || inScrollArea(w, window))
                continue;
            fit = buttonFit(button);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            text = combo->currentText();
            fit = comboFit(combo);
        } else {
            continue;
        }
        if (!inScrollArea(w, window))
            drawn << w;
        const QString what = QStringLiteral("%1 %2").arg(nameOf(w), quoted(text));
        if (looksInternal(text))
            lines << what + QStringLiteral(": reads like a name from the code");
        if (fit.needed > fit.room)
            lines << what + QStringLiteral(": needs %1 px, has %2").arg(fit.needed).arg(fit.room);
        if (vertical)
            lines << what + QStringLiteral(": its lines need more height than %1 px").arg(w->height());
        if (inScrollArea(w, window))
            continue;
        const QRect part = visiblePart(w, window);
        // Takes what the widget uses besides its text off the visible width. A button 100 wide
        // with room for 80 and a text of 70 that shows 85 px has 65 left and counts as clipped; at
        // 92 px it has 72 and passes.
        const int shownWidth = part.width() - (w->width() - fit.room);
        // The smaller of the two widths is used so that a text already reported as too wide is not
        // reported again while its widget is fully visible: needing 90 with room for 80, it is
        // held against 80.
        if (part.height() < w->height() || shownWidth < qMin(fit.needed, fit.room))
            lines << what + QStringLiteral(": clipped by its parent or the window (%1x%2 of %3x%4 shown)")
                                .arg(part.width())
                                .arg(part.height())
                                .arg(w->width())
                                .arg(w->height());
    }
    // Runs after the loop because it needs the complete list of drawn widgets.
    checkOverlaps(drawn, window, &lines);
    return lines;
}
