/*
 * Runs the shared half of the compression dialogs: a derived dialog sets up its form and passes
 * the widgets to bindForm, which must come before any reader, since the readers follow those
 * pointers unchecked. Files arrive by browsing, dropping or setSelectedFiles, and all end in
 * setFiles. Accepting stores the level, block size and verify choice in the settings, where the
 * next bindForm finds them.
 */
#include "gui/containers/compressdialogbase.h"

#include "core/containers/imagefiles.h"
#include "gui/common/appsettings.h"
#include "gui/containers/conversioncommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

namespace
{
constexpr quint32 kExtremeBit = 0x80000000u; // liblzma's LZMA_PRESET_EXTREME
constexpr quint32 kSmallestBlock = 2048;     // the first entry of the block-size list

QStringList droppedImages(const QMimeData *mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        // Other files in a mixed drop are left out silently: an ISO dropped with a text file
        // yields the ISO alone.
        if (url.isLocalFile() && CompressDialogBase::isImageFile(url.toLocalFile()))
            files << url.toLocalFile();
    }
    return files;
}
} // namespace

CompressDialogBase::CompressDialogBase(QWidget *parent)
    : QDialog(parent)
{
}

bool CompressDialogBase::isImageFile(const QString &path)
{
    return isImageFileName(QFile::encodeName(QFileInfo(path).fileName()).toStdString());
}

void CompressDialogBase::bindForm(const Form &form)
{
    m_form = form;
    connect(form.buttons, &QDialogButtonBox::accepted, this, &CompressDialogBase::acceptChoice);
    connect(form.buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The trash is offered only for a source whose output was checked.
    connect(form.verify, &QCheckBox::toggled, this, [this](bool on) {
        m_form.trashSource->setEnabled(on);
        if (!on)
            m_form.trashSource->setChecked(false);
    });
    // Also brings the trash box into line with the verify box, which sends no toggled signal as
    // long as it stays unticked.
    retranslateKeepingLevel();
    // Every level in view: the list opens on 9 and must not hide 0 above it.
    form.levels->setMaxVisibleItems(form.levels->count());

    const AppSettings *settings = AppSettings::instance();
    bool known = false;
    const int level = settings->value(form.levelKey).toInt(&known);
    // A missing or non-numeric value, or a row past the list's end, leaves the form's own default.
    if (known && level >= 0 && level < form.levels->count())
        form.levels->setCurrentIndex(level);
    if (form.blockSizes) {
        const quint32 remembered = settings->value(form.blockSizeKey, kSmallestBlock).toUInt();
        for (int i = 0; i < form.blockSizes->count(); ++i) {
            // Row i stands for 2048 << i bytes, so a remembered 8192 selects row 2; a size that
            // fits no row changes nothing.
            if (kSmallestBlock << i == remembered)
                form.blockSizes->setCurrentIndex(i);
        }
    }
    // Ticking the box fires toggled, which enables the trash box. The trash choice itself is not
    // remembered.
    form.verify->setChecked(settings->value(SettingsKeys::verifyConversions, false).toBool());
}

int CompressDialogBase::compressionLevel() const
{
    int level = m_form.levels->currentIndex();
    // The bit goes on top of the row number: row 9 becomes 0x80000009, which is negative as an
    // int.
    if (m_form.extreme && m_form.extreme->isChecked())
        level = int(quint32(level) | kExtremeBit);
    return level;
}

quint32 CompressDialogBase::blockSize() const
{
    return m_form.blockSizes ? kSmallestBlock << m_form.blockSizes->currentIndex() : 0;
}

bool CompressDialogBase::verify() const
{
    return m_form.verify->isChecked();
}

bool CompressDialogBase::trashSource() const
{
    return verify() && m_form.trashSource->isChecked();
}

void CompressDialogBase::retranslateKeepingLevel()
{
    // Read before the texts are applied, since that may disturb the rows, and put back afterwards.
    const int level = m_form.levels->currentIndex();
    const int block = m_form.blockSizes ? m_form.blockSizes->currentIndex() : 0;
    const bool trash = m_form.trashSource->isChecked();
    m_form.retranslate();
    m_form.levels->setCurrentIndex(level);
    if (m_form.blockSizes)
        m_form.blockSizes->setCurrentIndex(block);
    m_form.trashSource->setEnabled(m_form.verify->isChecked());
    m_form.trashSource->setChecked(trash && m_form.verify->isChecked());
    // The form's own text has just replaced the count in the label, so it is written again.
    if (m_chosen)
        setFiles(m_files);
}

bool CompressDialogBase::event(QEvent *e)
{
    // The form's pointers are null until bindForm, and an event may come before that.
    if (e->type() == QEvent::LocaleChange && m_form.levels)
        retranslateKeepingLevel();
    return QDialog::event(e);
}

void CompressDialogBase::dragEnterEvent(QDragEnterEvent *e)
{
    if (!droppedImages(e->mimeData()).isEmpty())
        e->acceptProposedAction();
}

void CompressDialogBase::dropEvent(QDropEvent *e)
{
    const QStringList files = droppedImages(e->mimeData());
    if (files.isEmpty())
        return;
    e->acceptProposedAction();
    setFiles(files);
    // Browsing records the folder inside chooseOpenFiles; a drop has to do it here.
    ConversionCommands::rememberImageFolder(files.first());
}

void CompressDialogBase::on_pushButtonFile_clicked()
{
    // A cancelled file dialog clears an earlier choice.
    setFiles(ConversionCommands::chooseOpenFiles(
        this, tr("Choose images to convert"),
        tr("Disc images (*.iso *.cso *.zso *.7so *.chd);;ISO Files (*.iso)")));
}

void CompressDialogBase::setFiles(const QStringList &files)
{
    m_files = files;
    m_chosen = true;
    m_form.fileLabel->setText(QStringLiteral("%1 ").arg(m_files.size()) + tr("file(s) selected"));
}

void CompressDialogBase::acceptChoice()
{
    if (m_files.isEmpty()) {
        QMessageBox::information(this, tr("quindle"),
                                 tr("No image is chosen yet: choose the images to convert with Browse, or "
                                    "drop them on this window."));
        return;
    }
    remember();
    accept();
}

void CompressDialogBase::remember()
{
    AppSettings *settings = AppSettings::instance();
    // The bare row is stored, without the extreme bit, so that it passes the range check in
    // bindForm.
    settings->setValue(m_form.levelKey, m_form.levels->currentIndex());
    if (m_form.blockSizes)
        settings->setValue(m_form.blockSizeKey, blockSize());
    settings->setValue(SettingsKeys::verifyConversions, verify());
}
