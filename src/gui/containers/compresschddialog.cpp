/*
 * Builds the CHD form on the shared dialog base, lending it the codec list in the place of a level
 * and the hunk sizes as block sizes. The warning label follows the hunk size.
 */
#include "gui/containers/compresschddialog.h"
#include "ui_compresschddialog.h"

#include "core/containers/chdformat.h"
#include "core/containers/chdwriter.h"
#include "core/settings/settings.h"

#include <QComboBox>

namespace
{
// The rows of the codec list.
enum CodecChoice { DefaultCodecs = 0, Zstd = 1 };
} // namespace

compressChdDialog::compressChdDialog(QWidget *parent)
    : CompressDialogBase(parent)
    , ui(std::make_unique<Ui::compressChdDialog>())
{
    ui->setupUi(this);
    bindForm({ui->comboCodecs, ui->labelFileSelected, ui->buttonBox, nullptr, ui->comboHunkSize,
              ui->checkBoxVerify, ui->checkBoxTrashSource, [this] { ui->retranslateUi(this); },
              SettingsKeys::chdCodecs, SettingsKeys::chdHunkBytes});
    connect(ui->comboHunkSize, &QComboBox::currentIndexChanged, this, &compressChdDialog::showHunkWarning);
    // bindForm restored the remembered size before the connection was made, so the label's first
    // state has to be set by hand.
    showHunkWarning();
}

compressChdDialog::~compressChdDialog() = default;

QList<quint32> compressChdDialog::chdCodecs() const
{
    if (ui->comboCodecs->currentIndex() == Zstd)
        return {ChdCodec::kZstd};
    return {};
}

void compressChdDialog::showHunkWarning()
{
    ui->labelHunkWarning->setVisible(blockSize() > kChdDefaultHunkBytes);
}
