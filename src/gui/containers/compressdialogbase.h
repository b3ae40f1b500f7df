#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;

// What the compression dialogs (CSO, ZSO, 7SO, CHD) share: choosing the images
// (ISO, or containers to recompress; through Browse or by dropping them on the
// dialog), reading the level (with liblzma's "extreme" bit where the form has
// that box), the block size (CSO blocks, CHD hunks), and the verify and trash
// choices. Each dialog remembers its own level and block size.
class CompressDialogBase : public QDialog
{
    Q_OBJECT

public:
    QStringList selectedFiles() const { return m_files; }
    // Chooses the files without the file dialog (files picked elsewhere, such as the UMD table).
    void setSelectedFiles(const QStringList &files) { setFiles(files); }
    // The level (CSO 0-12, 7SO 0-9, ZSO fast 0 or high 1; the CHD form's codec
    // choice); with bit 31 set when the form's "extreme" box is ticked.
    int compressionLevel() const;
    // The CSO block or CHD hunk size in bytes; 0 on a form without the choice.
    quint32 blockSize() const;
    bool verify() const;
    // Only ever true together with verify().
    bool trashSource() const;
    // Re-applies the form's texts (which refills the combos) and keeps the choices.
    void retranslateKeepingLevel();

    // Whether a file can be chosen here: an ISO, CSO, ZSO, 7SO or CHD by its name.
    static bool isImageFile(const QString &path);

protected:
    explicit CompressDialogBase(QWidget *parent);

    struct Form {
        QComboBox *levels = nullptr;
        QLabel *fileLabel = nullptr;
        QDialogButtonBox *buttons = nullptr;
        QCheckBox *extreme = nullptr;    // none on the CSO form
        QComboBox *blockSizes = nullptr; // 2 KiB and each double; none on the 7SO and ZSO forms
        QCheckBox *verify = nullptr;
        QCheckBox *trashSource = nullptr;
        std::function<void()> retranslate;
        QString levelKey;     // where "quindle.ini" keeps the level chosen last
        QString blockSizeKey; // ...and the block size
    };
    // Called by each dialog once its form is set up.
    void bindForm(const Form &form);

    bool event(QEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private slots:
    // Connected by name to the forms' "pushButtonFile".
    void on_pushButtonFile_clicked();

private:
    void setFiles(const QStringList &files);
    // Ok: says so when no image is chosen, else keeps the choices and closes.
    void acceptChoice();
    void remember();

    Form m_form;
    QStringList m_files;
    bool m_chosen = false; // the label shows the count once a choice was made
};
