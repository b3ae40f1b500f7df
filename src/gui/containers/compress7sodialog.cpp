/*
 * Supplies the 7SO form's widgets to the shared dialog base, which does all the choosing; this
 * form has no block-size list, hence the null pointer and the empty key.
 */
#include "gui/containers/compress7sodialog.h"
#include "ui_compress7sodialog.h"

#include "core/settings/settings.h"

compress7soDialog::compress7soDialog(QWidget *parent)
    : CompressDialogBase(parent)
    , ui(std::make_unique<Ui::compress7soDialog>())
{
    ui->setupUi(this);
    bindForm({ui->comboCompression, ui->labelFileSelected, ui->buttonBox, ui->extremeCheckBox, nullptr,
              ui->checkBoxVerify, ui->checkBoxTrashSource, [this] { ui->retranslateUi(this); },
              SettingsKeys::sevenSoLevel, QString()});
}

compress7soDialog::~compress7soDialog() = default;
