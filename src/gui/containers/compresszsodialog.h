#pragma once

#include "gui/containers/compressdialogbase.h"

#include <memory>

namespace Ui
{
class compressZsoDialog;
}

// Asks for the images to compress to ZSO and the level: fast (LZ4) or high (LZ4 HC).
class compressZsoDialog : public CompressDialogBase
{
    Q_OBJECT

public:
    explicit compressZsoDialog(QWidget *parent = nullptr);
    ~compressZsoDialog() override;

private:
    std::unique_ptr<Ui::compressZsoDialog> ui;
};
