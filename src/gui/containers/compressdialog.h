#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui
{
class compressDialog;
}

// Asks for the ISO files to compress to CSO and the compression level.
class compressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit compressDialog(QWidget *parent = nullptr);
    ~compressDialog() override;

    QStringList selectedFiles() const { return m_files; }
    // The zlib level 0-9.
    int compressionLevel() const;
    // Re-applies the form's texts (which refills the level combo) and keeps the level.
    void retranslateKeepingLevel();

protected:
    bool event(QEvent *e) override;

private slots:
    void on_pushButtonFile_clicked();

private:
    std::unique_ptr<Ui::compressDialog> ui;
    QStringList m_files;
};
