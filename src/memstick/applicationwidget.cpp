/*
 * Makes an empty page; the parent goes to QWidget, which owns it.
 */
#include "memstick/applicationwidget.h"

applicationWidget::applicationWidget(QWidget *parent)
    : QWidget(parent)
{
}
