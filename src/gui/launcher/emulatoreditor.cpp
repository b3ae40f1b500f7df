/*
 * Edits one emulator entry in a form and hands back the result through entry(). The dialog works
 * on its own copy, m_entry, and never writes to the caller's object, so cancelling changes
 * nothing. Edits to the name, program or arguments run updateArguments, which previews the split
 * command line and decides whether OK is available. For a built-in entry only the memory stick and
 * the save backup can be changed, and the constructor, updateArguments and entry() each treat that
 * case separately. Browse buttons go through choosePath, whose file dialogs can be replaced for
 * the whole program.
 */
#include "gui/launcher/emulatoreditor.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Shared by all dialogs and empty at first; while it is empty, choosePath uses the Qt file
// dialogs.
EmulatorEntryDialog::PathChooser &pathChooser()
{
    static EmulatorEntryDialog::PathChooser chooser;
    return chooser;
}

// A line edit with a Browse button beside it.
QWidget *withBrowse(QLineEdit *edit, QPushButton *browse)
{
    // Created without a parent: the layout gives both widgets to the row, and the form's addRow
    // later takes over the row itself. The stretch of 1 lets the edit take the spare width.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return row;
}

} // namespace

void EmulatorEntryDialog::setPathChooser(PathChooser chooser)
{
    pathChooser() = std::move(chooser);
}

// Returns an empty string when the user cancels the Qt dialog, and the callers then leave their
// field as it was. A chooser that has been set replaces both kinds of dialog and is not told the
// start folder.
QString EmulatorEntryDialog::choosePath(QWidget *parent, const QString &caption, bool folder,
                                        const QString &start)
{
    if (pathChooser())
        return pathChooser()(parent, caption, folder);
    if (folder)
        return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
    return QFileDialog::getOpenFileName(parent, caption, start);
}

EmulatorEntryDialog::EmulatorEntryDialog(const Launcher::EmulatorEntry &entry, QWidget *parent)
    : QDialog(parent)
    , m_entry(entry)
{
    setWindowTitle(entry.builtIn ? tr("Emulator %1").arg(entry.name) : tr("Emulator"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_name = new QLineEdit(entry.name);
    m_name->setObjectName(QStringLiteral("nameEdit"));
    form->addRow(tr("&Name:"), m_name);

    m_program = new QLineEdit(entry.program);
    m_program->setObjectName(QStringLiteral("programEdit"));
    m_program->setPlaceholderText(tr("a program on the PATH, or its full path"));
    auto *browseProgram = new QPushButton(tr("Browse…"));
    browseProgram->setObjectName(QStringLiteral("programBrowse"));
    form->addRow(tr("&Program:"), withBrowse(m_program, browseProgram));
    connect(browseProgram, &QPushButton::clicked, this, [this] {
        // The dialog opens in the folder of the present program: "/opt/emu/run" starts in
        // "/opt/emu". A bare name looked up on the PATH has no folder of its own, so it resolves
        // against the current directory.
        const QString file = choosePath(this, tr("Choose the emulator's program"), false,
                                        QFileInfo(m_program->text()).absolutePath());
        if (!file.isEmpty())
            m_program->setText(file);
    });

    // The stored list is shown as one line of text; updateArguments and entry() turn it back into
    // a list with splitArguments, so the two functions have to stay each other's inverse.
    m_arguments = new QLineEdit(Launcher::joinArguments(entry.arguments));
    m_arguments->setObjectName(QStringLiteral("argumentsEdit"));
    auto *insert = new QPushButton(tr("Insert"));
    insert->setObjectName(QStringLiteral("placeholderButton"));
    auto *placeholders = new QMenu(insert);
    // The placeholder is captured by value, as the loop variable is gone by the time the menu
    // entry is chosen.
    for (const QString &placeholder : Launcher::placeholders())
        placeholders->addAction(placeholder, this, [this, placeholder] { insertPlaceholder(placeholder); });
    insert->setMenu(placeholders);
    form->addRow(tr("&Arguments:"), withBrowse(m_arguments, insert));
    m_argumentsShown = new QLabel;
    m_argumentsShown->setObjectName(QStringLiteral("argumentsShown"));
    m_argumentsShown->setWordWrap(true);
    // Arguments are the user's own text; as plain text, anything in them that looks like markup is
    // shown literally.
    m_argumentsShown->setTextFormat(Qt::PlainText);
    m_argumentsShown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), m_argumentsShown);

    m_workingFolder = new QLineEdit(entry.workingFolder);
    m_workingFolder->setObjectName(QStringLiteral("workingFolderEdit"));
    m_workingFolder->setPlaceholderText(tr("the program's folder"));
    auto *browseFolder = new QPushButton(tr("Browse…"));
    browseFolder->setObjectName(QStringLiteral("workingFolderBrowse"));
    form->addRow(tr("&Working folder:"), withBrowse(m_workingFolder, browseFolder));
    connect(browseFolder, &QPushButton::clicked, this, [this] {
        const QString folder =
            choosePath(this, tr("Choose the working folder"), true, m_workingFolder->text());
        if (!folder.isEmpty())
            m_workingFolder->setText(folder);
    });

    m_images = new QCheckBox(tr("Disc images (UMD tab)"));
    m_images->setObjectName(QStringLiteral("imagesCheck"));
    m_images->setChecked(entry.forImages);
    m_eboots = new QCheckBox(tr("Applications and demos (EBOOT files)"));
    m_eboots->setObjectName(QStringLiteral("ebootsCheck"));
    m_eboots->setChecked(entry.forEboots);
    auto *offered = new QWidget;
    auto *offeredLayout = new QVBoxLayout(offered);
    offeredLayout->setContentsMargins(0, 0, 0, 0);
    offeredLayout->addWidget(m_images);
    offeredLayout->addWidget(m_eboots);
    form->addRow(tr("Offered for:"), offered);

    m_memoryStick = new QLineEdit(entry.memoryStick);
    m_memoryStick->setObjectName(QStringLiteral("memoryStickEdit"));
    m_memoryStick->setPlaceholderText(tr("its PSP folder, SAVEDATA below"));
    auto *browseStick = new QPushButton(tr("Browse…"));
    browseStick->setObjectName(QStringLiteral("memoryStickBrowse"));
    form->addRow(tr("&Memory stick:"), withBrowse(m_memoryStick, browseStick));
    connect(browseStick, &QPushButton::clicked, this, [this] {
        const QString folder =
            choosePath(this, tr("Choose the emulator's PSP folder"), true, m_memoryStick->text());
        if (!folder.isEmpty())
            m_memoryStick->setText(folder);
    });
    m_backup = new QCheckBox(tr("Back up the game's saves before each launch (the last 5 are kept)"));
    m_backup->setObjectName(QStringLiteral("backupCheck"));
    m_backup->setChecked(entry.backupSaves);
    form->addRow(QString(), m_backup);

    // The memory stick field, its Browse button and the backup box are left out of this list and
    // stay editable.
    if (entry.builtIn) {
        // Its command is fixed; its folder is set under "Emulators paths".
        for (QWidget *fixed : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_program),
                               static_cast<QWidget *>(m_arguments), static_cast<QWidget *>(m_workingFolder),
                               static_cast<QWidget *>(m_images), static_cast<QWidget *>(m_eboots),
                               static_cast<QWidget *>(browseProgram), static_cast<QWidget *>(browseFolder),
                               static_cast<QWidget *>(insert)})
            fixed->setEnabled(false);
        // A display text only. entry() returns before it reads this field for a built-in entry, so
        // the text cannot end up as the program; keep that early return if this line stays.
        m_program->setText(tr("built in: its folder is set under \"Emulators paths\""));
        m_memoryStick->setPlaceholderText(tr("the one in its folder"));
    }

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The three fields that decide whether OK is available. The others may be empty or take any
    // value, so they need no check.
    for (QLineEdit *edit : {m_name, m_program, m_arguments})
        connect(edit, &QLineEdit::textChanged, this, &EmulatorEntryDialog::updateArguments);
    // The signals report only later changes, so the first preview and the state of OK have to be
    // set here. This needs m_buttons, which is why the buttons are created before it.
    updateArguments();
    // At least 560 wide, with the height left to the layout: a hint of 480 by 400 becomes 560 by
    // 400.
    resize(sizeHint().expandedTo(QSize(560, 0)));
}

// Adds a space only on a side where the cursor touches other text. With "-f" and the cursor at its
// end the result is "-f", a space and the placeholder; after an existing space, or in an empty
// field, nothing is added. The insertion changes the text, so the preview is updated by the
// connected signal.
void EmulatorEntryDialog::insertPlaceholder(const QString &placeholder)
{
    // A placeholder is an argument of its own unless the user puts it inside one.
    QString text = m_arguments->text();
    const int at = m_arguments->cursorPosition();
    const bool spaceBefore = at > 0 && !text.at(at - 1).isSpace();
    const bool spaceAfter = at < text.size() && !text.at(at).isSpace();
    m_arguments->insert((spaceBefore ? QStringLiteral(" ") : QString()) + placeholder +
                        (spaceAfter ? QStringLiteral(" ") : QString()));
}

// Shows one of three things: the parse error, a note that there are no arguments, or a numbered
// list. An empty list is allowed and does not block OK.
void EmulatorEntryDialog::updateArguments()
{
    QPushButton *ok = m_buttons->button(QDialogButtonBox::Ok);
    if (m_entry.builtIn) {
        m_argumentsShown->setText(tr("The arguments of its built-in command line."));
        ok->setEnabled(true);
        return;
    }
    QStringList arguments;
    QString error;
    const bool parsed = Launcher::splitArguments(m_arguments->text(), &arguments, &error);
    if (!parsed) {
        m_argumentsShown->setText(error);
    } else if (arguments.isEmpty()) {
        m_argumentsShown->setText(tr("No arguments: the program starts without the game."));
    } else {
        QStringList shown;
        // The number is filled in first and the argument last, so a "%1" or "%2" within the
        // argument stays as typed. The arguments -f and -v are listed as "1: -f" and "2: -v".
        for (int i = 0; i < arguments.size(); ++i)
            shown << QStringLiteral("%1: %2").arg(i + 1).arg(arguments.at(i));
        m_argumentsShown->setText(tr("One argument each:") + QLatin1Char('\n') +
                                  shown.join(QLatin1Char('\n')));
    }
    // Names and programs made only of spaces count as empty, matching the trimming in entry().
    ok->setEnabled(parsed && !m_name->text().trimmed().isEmpty() && !m_program->text().trimmed().isEmpty());
}

// Starts from the copy, so whatever the form does not offer keeps its old value. It only reads the
// widgets and can be called more than once.
Launcher::EmulatorEntry EmulatorEntryDialog::entry() const
{
    Launcher::EmulatorEntry entry = m_entry;
    entry.memoryStick = m_memoryStick->text().trimmed();
    entry.backupSaves = m_backup->isChecked();
    // For a built-in entry the remaining fields hold fixed or display text, so the values it came
    // with are returned unchanged.
    if (entry.builtIn)
        return entry;
    entry.name = m_name->text().trimmed();
    entry.program = m_program->text().trimmed();
    QStringList arguments;
    // If the line cannot be split, the entry keeps its earlier arguments instead of a partial
    // list. OK is disabled in that state, so this matters only when entry() is called without OK
    // having been pressed.
    if (Launcher::splitArguments(m_arguments->text(), &arguments))
        entry.arguments = arguments;
    entry.workingFolder = m_workingFolder->text().trimmed();
    entry.forImages = m_images->isChecked();
    entry.forEboots = m_eboots->isChecked();
    return entry;
}
