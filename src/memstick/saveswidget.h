#pragma once

#include <QWidget>

// The "Saves" tab.
class savesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit savesWidget(QWidget *parent = nullptr);
};
