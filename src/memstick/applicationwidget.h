/*
 * Declares a bare QWidget page that takes just a parent.
 */
#pragma once

#include <QWidget>

// The "Aplications" tab.
class applicationWidget : public QWidget
{
    Q_OBJECT

public:
    explicit applicationWidget(QWidget *parent = nullptr);
};
