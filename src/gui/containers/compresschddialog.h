#pragma once

#include "gui/containers/compressdialogbase.h"

#include <QList>
#include <memory>

namespace Ui
{
class compressChdDialog;
}

// Asks for the images to compress to CHD, the codecs and the hunk size; a hunk
// larger than 2 KiB comes with the warning that emulators play such files badly.
class compressChdDialog : public CompressDialogBase
{
    Q_OBJECT

public:
    explicit compressChdDialog(QWidget *parent = nullptr);
    ~compressChdDialog() override;

    // The codecs chosen; empty for the writer's default (lzma, zlib, huff, flac).
    QList<quint32> chdCodecs() const;

private:
    void showHunkWarning();

    std::unique_ptr<Ui::compressChdDialog> ui;
};
