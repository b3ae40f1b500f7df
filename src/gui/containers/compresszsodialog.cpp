/*
 * Passes the ZSO form's widgets to the shared dialog base, which does the rest; with neither
 * extreme box nor block-size list, the level is the bare row and blockSize() gives 0.
 */
#include "gui/containers/compresszsodialog.h"
#include "ui_compresszsodialog.h"

#include "core/settings/settings.h"

compressZsoDialog::compressZsoDialog(QWidget *parent)
    : CompressDialogBase(parent)
    , ui(std::make_unique<Ui::compressZsoDialog>())
{
    ui->setupUi(this);
    // The list's index is the level: kZsoLevelFast, kZsoLevelHigh.
    bindForm({ui->comboCompression, ui->labelFileSelected, ui->buttonBox, nullptr, nullptr,
              ui->checkBoxVerify, ui->checkBoxTrashSource, [this] { ui->retranslateUi(this); },
              SettingsKeys::zsoLevel, QString()});
}

compressZsoDialog::~compressZsoDialog() = default;
