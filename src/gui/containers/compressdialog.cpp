/*
 * Hands the CSO form's widgets and its two settings keys to the shared dialog base, which runs the
 * dialog; the form has no extreme box, hence the null.
 */
#include "gui/containers/compressdialog.h"
#include "ui_compressdialog.h"

#include "core/settings/settings.h"

compressDialog::compressDialog(QWidget *parent)
    : CompressDialogBase(parent)
    , ui(std::make_unique<Ui::compressDialog>())
{
    ui->setupUi(this);
    bindForm({ui->comboBoxCompression, ui->labelFileSelected, ui->buttonBox, nullptr, ui->comboBlockSize,
              ui->checkBoxVerify, ui->checkBoxTrashSource, [this] { ui->retranslateUi(this); },
              SettingsKeys::csoLevel, SettingsKeys::csoBlockSize});
}

compressDialog::~compressDialog() = default;
