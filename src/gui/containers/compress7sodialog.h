#pragma once

#include "gui/containers/compressdialogbase.h"

#include <memory>

namespace Ui
{
class compress7soDialog;
}

// Asks for the ISO files to compress to 7SO and the compression level.
class compress7soDialog : public CompressDialogBase
{
    Q_OBJECT

public:
    explicit compress7soDialog(QWidget *parent = nullptr);
    ~compress7soDialog() override;

private:
    std::unique_ptr<Ui::compress7soDialog> ui;
};
