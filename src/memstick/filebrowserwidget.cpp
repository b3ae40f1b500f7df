/*
 * Makes an empty page; the parent goes to QWidget, which owns it.
 */
#include "memstick/filebrowserwidget.h"

fileBrowserWidget::fileBrowserWidget(QWidget *parent)
    : QWidget(parent)
{
}
