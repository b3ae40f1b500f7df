#pragma once

#include "core/memstick/memsticksource.h"
#include "gui/common/background.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QPixmap>

class QComboBox;
class QStandardItemModel;
class QString;
class QTableView;
class QWidget;

// Pieces the three memory-stick browsers share.
namespace BrowserTable
{

constexpr int kRowHeight = 40;
constexpr int kIconColumnWidth = 72;
// A column grows to its widest text up to this; longer texts are elided and shown whole as tool tips.
constexpr int kMaxColumnWidth = 360;

// The icon at half its width and height, as the tables show it.
QPixmap halfSize(const QImage &icon);

// Fills a source selector with these memory-stick sources, in this order; each item holds
// its source index as user data.
void fillSourceCombo(QComboBox *combo, const QList<int> &indexes);
// The six of old, then the emulators' memory sticks found on this machine.
QList<int> offeredSources();

// Installs `model` (which the view then owns) in place of the view's previous model,
// whose model and selection model are deleted.
void install(QTableView *view, QStandardItemModel *model);

// Gives each column its width from `widths` (the least it gets), widened to what its
// header and its cells need, up to kMaxColumnWidth; call once the rows are filled.
void fitColumns(QTableView *view, const QList<int> &widths);

// Puts a text read from a memory stick in a cell, and whole in its tool tip. A tool
// tip takes any text that looks like markup for rich text ("<h1>", "<img src=...>"
// in a title); this one is escaped, so it is always shown as written.
void setCellText(QStandardItemModel *model, int row, int column, const QString &text);

// A modal message box that shows its text as it is: names and paths read from a memory
// stick may hold "<" and are never taken for markup. Returns the button pressed.
QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// What a browser says when one of its sources cannot be opened.
struct SourceTexts {
    const char *settingTitle;
    const char *settingText;
    const char *folderTitle;
    const char *folderPrefix;
};

// Whether a source can be opened: its folder, else the critical box that says which
// setting or folder is missing.
struct SourceCheck {
    QString folder;
    QString title; // empty when the source can be opened
    QString text;
    bool isOpenable() const { return title.isEmpty(); }
};

// Checks that the setting of source `index` is set and `folder` (the browser's folder
// of that source) is there; the box's title is translated in `context`.
SourceCheck checkSource(const char *context, int index, const QString &folder, const SourceTexts &texts);
// Shows the box of a source that cannot be opened.
void showSourceProblem(QWidget *browser, const SourceCheck &check);

// The source a browser showed last, remembered in "quindle.ini" under `key`
// (MemoryStickSource::None when nothing or something unknown is stored).
int rememberedSource(const QString &key);
void rememberSource(const QString &key, int index);

} // namespace BrowserTable
