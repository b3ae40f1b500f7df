#include "gui/containers/compressdialogbase.h"

#include "gui/containers/conversioncommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>

namespace
{
constexpr quint32 kExtremeBit = 0x80000000u; // liblzma's LZMA_PRESET_EXTREME
}

CompressDialogBase::CompressDialogBase(QWidget *parent)
    : QDialog(parent)
{
}

void CompressDialogBase::bindForm(const Form &form)
{
    m_form = form;
    connect(form.buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(form.buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    retranslateKeepingLevel();
}

int CompressDialogBase::compressionLevel() const
{
    int level = m_form.levels->currentText().toInt();
    if (m_form.extreme && m_form.extreme->isChecked())
        level = int(quint32(level) | kExtremeBit);
    return level;
}

void CompressDialogBase::retranslateKeepingLevel()
{
    const int level = m_form.levels->currentText().toInt();
    m_form.retranslate();
    m_form.levels->setCurrentIndex(level);
}

bool CompressDialogBase::event(QEvent *e)
{
    if (e->type() == QEvent::LocaleChange && m_form.levels)
        retranslateKeepingLevel();
    return QDialog::event(e);
}

void CompressDialogBase::on_pushButtonFile_clicked()
{
    // A cancelled file dialog clears an earlier choice.
    setSelectedFiles(
        ConversionCommands::chooseOpenFiles(this, tr("Choose ISO files to convert"), tr("ISO Files (*.iso)")));
}

void CompressDialogBase::setSelectedFiles(const QStringList &files)
{
    m_files = files;
    m_form.fileLabel->setText(QStringLiteral("%1 ").arg(m_files.size()) + tr("file(s) selected"));
}
