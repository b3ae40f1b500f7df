/*
 * Halves icons, swaps the model of a table view and sets and restores the wait cursor.
 */
#include "memstick/browsertable.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTableView>

namespace BrowserTable
{

QPixmap halfSize(const QPixmap &icon)
{
    if (icon.isNull())
        return icon;
    return icon.scaled(icon.width() / 2, icon.height() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void install(QTableView *view, QStandardItemModel *model)
{
    // setModel() makes a new selection model and leaves both old objects alive, so they are noted
    // before the call and deleted after it.
    QAbstractItemModel *oldModel = view->model();
    QItemSelectionModel *oldSelection = view->selectionModel();
    model->setParent(view);
    view->setModel(model);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    delete oldSelection;
    delete oldModel;
}

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace BrowserTable
