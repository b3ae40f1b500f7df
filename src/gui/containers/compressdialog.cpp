#include "gui/containers/compressdialog.h"
#include "ui_compressdialog.h"

#include "gui/containers/conversioncommands.h"

#include <QEvent>

compressDialog::compressDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::compressDialog>())
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    retranslateKeepingLevel();
}

compressDialog::~compressDialog() = default;

int compressDialog::compressionLevel() const
{
    int level = ui->comboBoxCompression->currentText().toInt();
    return level;
}

void compressDialog::retranslateKeepingLevel()
{
    const int level = ui->comboBoxCompression->currentText().toInt();
    ui->retranslateUi(this);
    ui->comboBoxCompression->setCurrentIndex(level);
}

bool compressDialog::event(QEvent *e)
{
    if (e->type() == QEvent::LocaleChange)
        retranslateKeepingLevel();
    return QDialog::event(e);
}

void compressDialog::on_pushButtonFile_clicked()
{
    // A cancelled file dialog clears an earlier choice.
    m_files =
        ConversionCommands::chooseOpenFiles(this, tr("Choose ISO files to convert"), tr("ISO Files (*.iso)"));
    ui->labelFileSelected->setText(QStringLiteral("%1 ").arg(m_files.size()) + tr("file(s) selected"));
}
