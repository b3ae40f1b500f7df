#pragma once

#include "core/launcher/emulatorentry.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Edits one emulator entry: name, program, the argument line with its placeholders,
// working folder, where it is offered, its memory stick and the backup of a game's
// saves before each launch. A built-in keeps its fixed command: only its backup can be
// changed here (its folder is a setting of "Emulators paths").
class EmulatorEntryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EmulatorEntryDialog(const Launcher::EmulatorEntry &entry, QWidget *parent = nullptr);

    // The entry as edited (its id unchanged).
    Launcher::EmulatorEntry entry() const;

    // Asks for a program or a folder (tests answer in its place); an empty function
    // restores the platform's file dialogs.
    using PathChooser = std::function<QString(QWidget *parent, const QString &caption, bool folder)>;
    static void setPathChooser(PathChooser chooser);
    static QString choosePath(QWidget *parent, const QString &caption, bool folder, const QString &start);

private:
    void updateArguments();
    void insertPlaceholder(const QString &placeholder);

    Launcher::EmulatorEntry m_entry;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_program = nullptr;
    QLineEdit *m_arguments = nullptr;
    QLabel *m_argumentsShown = nullptr;
    QLineEdit *m_workingFolder = nullptr;
    QCheckBox *m_images = nullptr;
    QCheckBox *m_eboots = nullptr;
    QLineEdit *m_memoryStick = nullptr;
    QCheckBox *m_backup = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
