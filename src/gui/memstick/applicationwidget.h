#pragma once

#include "gui/memstick/launchbrowserwidget.h"

#include <memory>

namespace Ui
{
class applicationWidget;
}

// The "Aplications" tab: the homebrew applications of one memory-stick source, and
// buttons that start an emulator on the selected one.
class applicationWidget : public LaunchBrowserWidget
{
    Q_OBJECT

public:
    explicit applicationWidget(QWidget *parent = nullptr);
    ~applicationWidget() override;

public slots:
    void RefreshApplicationTable(int index);

private:
    std::unique_ptr<Ui::applicationWidget> ui;
};
