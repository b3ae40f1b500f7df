#pragma once

#include <QStringList>

class QWidget;

// Lists the texts of a shown window that do not get the room they need: a label,
// button, check box or selector narrower than its text (a wrapped label lower than
// its lines), a widget clipped by the window or a parent, a column narrower than its
// header or its widest cell. One line each, naming the widget.
QStringList cutTexts(QWidget *window);
