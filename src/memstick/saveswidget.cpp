/*
 * Makes an empty page; the parent goes to QWidget, which owns it.
 */
#include "memstick/saveswidget.h"

savesWidget::savesWidget(QWidget *parent)
    : QWidget(parent)
{
}
