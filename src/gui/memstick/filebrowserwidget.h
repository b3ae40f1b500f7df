#pragma once

#include "gui/memstick/launchbrowserwidget.h"

#include <memory>

namespace Ui
{
class fileBrowserWidget;
}

// The "Demos" tab: PBP and ELF demo files of the local folder, and buttons that start
// an emulator on the selected one.
class fileBrowserWidget : public LaunchBrowserWidget
{
    Q_OBJECT

public:
    explicit fileBrowserWidget(QWidget *parent = nullptr);
    ~fileBrowserWidget() override;

public slots:
    void RefreshFilesTable(int index);

private:
    std::unique_ptr<Ui::fileBrowserWidget> ui;
};
