/*
 * Declares a bare QWidget page that takes just a parent.
 */
#pragma once

#include <QWidget>

// The "Demos" tab.
class fileBrowserWidget : public QWidget
{
    Q_OBJECT

public:
    explicit fileBrowserWidget(QWidget *parent = nullptr);
};
