#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;

// What the CSO and 7SO compression dialogs share: choosing the ISO files and
// reading the level (with liblzma's "extreme" bit where the form has that box).
class CompressDialogBase : public QDialog
{
    Q_OBJECT

public:
    QStringList selectedFiles() const { return m_files; }
    // Chooses the files without the file dialog (files picked elsewhere, such as the UMD table).
    void setSelectedFiles(const QStringList &files);
    // The level 0-9; with bit 31 set when the form's "extreme" box is ticked.
    int compressionLevel() const;
    // Re-applies the form's texts (which refills the level combo) and keeps the level.
    void retranslateKeepingLevel();

protected:
    explicit CompressDialogBase(QWidget *parent);

    struct Form {
        QComboBox *levels = nullptr;
        QLabel *fileLabel = nullptr;
        QDialogButtonBox *buttons = nullptr;
        QCheckBox *extreme = nullptr; // none on the CSO form
        std::function<void()> retranslate;
    };
    // Called by each dialog once its form is set up.
    void bindForm(const Form &form);

    bool event(QEvent *e) override;

private slots:
    // Connected by name to the forms' "pushButtonFile".
    void on_pushButtonFile_clicked();

private:
    Form m_form;
    QStringList m_files;
};
