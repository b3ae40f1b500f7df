#pragma once

#include "gui/containers/compressdialogbase.h"

#include <memory>

namespace Ui
{
class compressDialog;
}

// Asks for the ISO files to compress to CSO and the compression level.
class compressDialog : public CompressDialogBase
{
    Q_OBJECT

public:
    explicit compressDialog(QWidget *parent = nullptr);
    ~compressDialog() override;

private:
    std::unique_ptr<Ui::compressDialog> ui;
};
