#include "gui/containers/compress7sodialog.h"
#include "ui_compress7sodialog.h"

#include "gui/containers/conversioncommands.h"

#include <QEvent>

compress7soDialog::compress7soDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::compress7soDialog>())
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    retranslateKeepingLevel();
}

compress7soDialog::~compress7soDialog() = default;

int compress7soDialog::compressionLevel() const
{
    int level = ui->comboCompression->currentText().toInt();
    if (ui->extremeCheckBox->isChecked())
        level = int(quint32(level) | 0x80000000u); // liblzma's LZMA_PRESET_EXTREME
    return level;
}

void compress7soDialog::retranslateKeepingLevel()
{
    const int level = ui->comboCompression->currentText().toInt();
    ui->retranslateUi(this);
    ui->comboCompression->setCurrentIndex(level);
}

bool compress7soDialog::event(QEvent *e)
{
    if (e->type() == QEvent::LocaleChange)
        retranslateKeepingLevel();
    return QDialog::event(e);
}

void compress7soDialog::on_pushButtonFile_clicked()
{
    // A cancelled file dialog clears an earlier choice.
    m_files =
        ConversionCommands::chooseOpenFiles(this, tr("Choose ISO files to convert"), tr("ISO Files (*.iso)"));
    ui->labelFileSelected->setText(QStringLiteral("%1 ").arg(m_files.size()) + tr("file(s) selected"));
}
