#pragma once

#include <QPixmap>

class QStandardItemModel;
class QTableView;

// Pieces the three memory-stick browsers share.
namespace BrowserTable
{

constexpr int kRowHeight = 40;
constexpr int kIconColumnWidth = 72;

// The icon at half its width and height, as the tables show it.
QPixmap halfSize(const QPixmap &icon);

// Installs `model` (which the view then owns) in place of the view's previous model,
// whose model and selection model are deleted.
void install(QTableView *view, QStandardItemModel *model);

// The wait cursor for the lifetime of the object.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace BrowserTable
