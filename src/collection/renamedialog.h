#pragma once

#include <QDialog>

// Renames image files of the UMD folders from a template of catalogue values.
class renamedialog : public QDialog
{
    Q_OBJECT

public:
    explicit renamedialog(QWidget *parent = nullptr);
};
