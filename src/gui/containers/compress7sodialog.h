#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui
{
class compress7soDialog;
}

// Asks for the ISO files to compress to 7SO and the compression level.
class compress7soDialog : public QDialog
{
    Q_OBJECT

public:
    explicit compress7soDialog(QWidget *parent = nullptr);
    ~compress7soDialog() override;

    QStringList selectedFiles() const { return m_files; }
    // The liblzma preset: the level, with bit 31 set for the extreme variant.
    int compressionLevel() const;
    // Re-applies the form's texts (which refills the level combo) and keeps the level.
    void retranslateKeepingLevel();

protected:
    bool event(QEvent *e) override;

private slots:
    void on_pushButtonFile_clicked();

private:
    std::unique_ptr<Ui::compress7soDialog> ui;
    QStringList m_files;
};
