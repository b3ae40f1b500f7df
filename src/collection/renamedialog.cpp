/*
 * Builds a plain dialog that just hands its parent to QDialog.
 */
#include "collection/renamedialog.h"

renamedialog::renamedialog(QWidget *parent)
    : QDialog(parent)
{
}
