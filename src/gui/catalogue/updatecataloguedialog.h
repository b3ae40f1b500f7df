#pragma once

#include "core/catalogue/catalogue.h"

#include <QDialog>
#include <functional>

class QDialogButtonBox;
class QFormLayout;
class QLineEdit;
class ProgressDialog;

// Asks for the DAT files of a catalogue update: the dump list (required) and the
// optional lists of genre, publisher, developer and release year by serial.
class UpdateCatalogueDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks the user for a file; returns an empty string when cancelled.
    using FileChooser = std::function<QString(QWidget *parent, const QString &caption)>;

    explicit UpdateCatalogueDialog(QWidget *parent = nullptr);

    Catalogue::Sources sources() const;

    // Replaces the file chooser (tests); an empty function restores the platform one.
    static void setFileChooser(FileChooser chooser);

private:
    // A file field named "<name>Edit" with its "<name>Browse" button.
    QLineEdit *addFileRow(const QString &name, const QString &label, const QString &caption);
    void updateButtons();

    QFormLayout *m_form = nullptr;
    QLineEdit *m_dumps = nullptr;
    QLineEdit *m_genre = nullptr;
    QLineEdit *m_publisher = nullptr;
    QLineEdit *m_developer = nullptr;
    QLineEdit *m_year = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

namespace CatalogueImport
{
// Imports `sources` into the user's catalogue behind a progress dialog whose parent
// is `window`; `imported` runs on the GUI thread once the new catalogue is in place
// (and is open), with what changed. The dialog says how it went.
ProgressDialog *start(QWidget *window, const Catalogue::Sources &sources,
                      const std::function<void(const QString &summary)> &imported);
} // namespace CatalogueImport
