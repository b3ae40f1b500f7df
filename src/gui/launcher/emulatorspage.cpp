/*
 * Edits the page's own copy of the emulator list and mirrors it in a list widget. A user's change
 * alters m_list first, then rebuilds the rows with refresh() and emits listChanged(); setList()
 * and a changed settings source rebuild them without that signal. Row n of the widget is entry n
 * of m_list, while the default is held by id, so reordering leaves it alone. What a built-in shows
 * and runs depends on settings(), asked again for each rebuild or test. Editing and detection can
 * be replaced by functions shared by the whole process.
 */
#include "gui/launcher/emulatorspage.h"

#include "gui/common/appsettings.h"
#include "gui/launcher/emulatoreditor.h"
#include "gui/launcher/emulatoroffer.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// Held in a function-local static, so it exists from the first use on, whatever the order of
// initialization. Empty means that edit() opens the real dialog.
EmulatorsPage::EntryEditor &entryEditor()
{
    static EmulatorsPage::EntryEditor editor;
    return editor;
}

EmulatorsPage::Detector &detector()
{
    static EmulatorsPage::Detector found;
    return found;
}

// The button starts without a parent; the layout gives it one as soon as it belongs to a widget,
// which then owns it.
QPushButton *button(const QString &text, const char *name, QVBoxLayout *layout)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    layout->addWidget(b);
    return b;
}

} // namespace

void EmulatorsPage::setEntryEditor(EntryEditor editor)
{
    entryEditor() = std::move(editor);
}

void EmulatorsPage::setDetector(Detector found)
{
    detector() = std::move(found);
}

// A replacement detector takes the place of the search entirely; its result is not merged with
// what the machine has.
QList<Launcher::DetectedEmulator> EmulatorsPage::detect()
{
    if (detector())
        return detector()();
    return Launcher::detectEmulators(Launcher::DetectionEnvironment::current());
}

EmulatorsPage::EmulatorsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emulatorsPage"));
    auto *layout = new QVBoxLayout(this);
    auto *intro =
        new QLabel(tr("The emulators that start your games, in the order the menus list them. A game "
                      "starts with the default one unless you chose another for it."));
    intro->setObjectName(QStringLiteral("emulatorsIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *row = new QHBoxLayout;
    layout->addLayout(row, 1);
    m_entries = new QListWidget;
    m_entries->setObjectName(QStringLiteral("emulatorList"));
    m_entries->setWordWrap(true);
    row->addWidget(m_entries, 1);

    auto *buttons = new QVBoxLayout;
    row->addLayout(buttons);
    QPushButton *add = button(tr("Add"), "addEmulatorButton", buttons);
    auto *addMenu = new QMenu(add);
    addMenu->addAction(tr("Emulator…"), this, &EmulatorsPage::addEntry)
        ->setObjectName(QStringLiteral("addEmulator"));
    addMenu->addAction(tr("PPSSPP AppImage…"), this, &EmulatorsPage::addAppImage)
        ->setObjectName(QStringLiteral("addAppImage"));
    add->setMenu(addMenu);
    m_edit = button(tr("Edit…"), "editEmulatorButton", buttons);
    m_duplicate = button(tr("Duplicate"), "duplicateEmulatorButton", buttons);
    m_remove = button(tr("Remove"), "removeEmulatorButton", buttons);
    m_up = button(tr("Move up"), "moveEmulatorUpButton", buttons);
    m_down = button(tr("Move down"), "moveEmulatorDownButton", buttons);
    m_default = button(tr("Make default"), "defaultEmulatorButton", buttons);
    m_test = button(tr("Test"), "testEmulatorButton", buttons);
    buttons->addStretch(1);
    QPushButton *find = button(tr("Find emulators"), "findEmulatorsButton", buttons);

    m_testOutput = new QPlainTextEdit;
    m_testOutput->setObjectName(QStringLiteral("testOutput"));
    m_testOutput->setReadOnly(true);
    m_testOutput->setPlaceholderText(
        tr("Test shows here the exact command the selected emulator would run."));
    m_testOutput->setMaximumHeight(m_testOutput->fontMetrics().lineSpacing() * 8);
    layout->addWidget(m_testOutput);

    connect(m_edit, &QPushButton::clicked, this, &EmulatorsPage::editEntry);
    connect(m_duplicate, &QPushButton::clicked, this, &EmulatorsPage::duplicateEntry);
    connect(m_remove, &QPushButton::clicked, this, &EmulatorsPage::removeEntry);
    connect(m_up, &QPushButton::clicked, this, &EmulatorsPage::moveUp);
    connect(m_down, &QPushButton::clicked, this, &EmulatorsPage::moveDown);
    connect(m_default, &QPushButton::clicked, this, &EmulatorsPage::makeDefault);
    connect(m_test, &QPushButton::clicked, this, &EmulatorsPage::testEntry);
    connect(find, &QPushButton::clicked, this, &EmulatorsPage::findEmulators);
    // The shown command belongs to the entry that was selected, so it goes when the selection
    // moves. refresh() blocks this signal, so a rebuild neither clears the output nor updates the
    // buttons through here.
    connect(m_entries, &QListWidget::currentRowChanged, this, [this] {
        updateButtons();
        m_testOutput->clear();
    });
    connect(m_entries, &QListWidget::itemActivated, this, &EmulatorsPage::editEntry);

    // An empty item makes setSampleItem() fill in the example game, so Test has something to show
    // before a caller names a game.
    setSampleItem({});
    updateButtons();
}

// The source wins over the stored values, so folders typed but not saved yet already count in the
// list and in Test.
Settings EmulatorsPage::settings() const
{
    return m_settingsSource ? m_settingsSource() : AppSettings::instance()->values();
}

void EmulatorsPage::setSettingsSource(std::function<Settings()> source)
{
    m_settingsSource = std::move(source);
    refresh(currentRow());
}

void EmulatorsPage::settingsChanged()
{
    refresh(currentRow());
}

// An item without a path is replaced as a whole, its id, title and checksum included, so the
// sample never mixes a real game with the example.
void EmulatorsPage::setSampleItem(const Launcher::LaunchItem &item)
{
    m_sample = item;
    if (m_sample.path.isEmpty()) {
        const QStringList folders = AppSettings::instance()->umdfolders;
        // The first disc image folder is used, or the home folder when none is set: with no
        // folders and a home of /home/u the path becomes /home/u/Example Game (USA).iso.
        m_sample.path =
            QDir(folders.value(0, QDir::homePath())).filePath(QStringLiteral("Example Game (USA).iso"));
        m_sample.discId = QStringLiteral("ULUS10041");
        m_sample.title = QStringLiteral("Example Game");
        m_sample.crc = QStringLiteral("1A2B3C4D");
    }
}

void EmulatorsPage::setList(const Launcher::EmulatorList &list)
{
    m_list = list;
    refresh(m_list.entries.isEmpty() ? -1 : 0);
}

int EmulatorsPage::currentRow() const
{
    return m_entries->currentRow();
}

void EmulatorsPage::setCurrentRow(int row)
{
    m_entries->setCurrentRow(row);
}

// Makes the text of one row: the name first, then the details, each on an indented line of its
// own. A default entry named X that takes no disc images gives "X (default)", then its command
// line, then "only for applications and demos".
QString EmulatorsPage::describe(const Launcher::EmulatorEntry &entry, const Settings &values) const
{
    QString head = entry.name;
    if (entry.id == m_list.defaultId)
        head = tr("%1 (default)").arg(head);
    QString detail;
    if (entry.builtIn) {
        const QString folder = Launcher::emulatorFolder(*entry.builtIn, values);
        detail = folder.isEmpty() ? tr("built in; its folder is not set (Emulators paths)")
                                  : tr("built in, in %1").arg(QDir::toNativeSeparators(folder));
    } else {
        detail = Launcher::joinArguments(QStringList{entry.program} + entry.arguments);
        if (!entry.forImages)
            detail += QLatin1Char('\n') + tr("only for applications and demos");
        else if (!entry.forEboots)
            detail += QLatin1Char('\n') + tr("only for disc images");
    }
    if (entry.backupSaves)
        detail += QLatin1Char('\n') + tr("backs up the game's saves before each launch");
    // Details are joined with plain line breaks above; the indent is put in here once for all of
    // them, so a new detail needs just a leading line break.
    return head + QStringLiteral("\n    ") + detail.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
}

// Rebuilds every row from m_list and selects `current`. Callers change m_list first and pass the
// row that should be selected afterwards, because clearing the widget loses the old selection.
void EmulatorsPage::refresh(int current)
{
    const Settings values = settings();
    // Without the blocker, clearing and refilling would fire currentRowChanged half way through,
    // with rows and m_list out of step. That is why updateButtons() is called by hand at the end.
    const QSignalBlocker blocker(m_entries);
    m_entries->clear();
    for (const Launcher::EmulatorEntry &entry : std::as_const(m_list.entries)) {
        auto *item = new QListWidgetItem(describe(entry, values), m_entries);
        item->setData(Qt::UserRole, entry.id);
        QFont font = item->font();
        font.setBold(entry.id == m_list.defaultId);
        item->setFont(font);
        // A built-in without its folder cannot start anything yet.
        if (entry.builtIn && Launcher::emulatorFolder(*entry.builtIn, values).isEmpty())
            item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    }
    // Keeps the row inside the list: with three entries, 5 becomes 2; with none, any value becomes
    // -1, which selects nothing.
    m_entries->setCurrentRow(qBound(-1, current, int(m_list.entries.size()) - 1));
    updateButtons();
}

// Enables what the slots would accept for the current row. The slots check the row again
// themselves, as they are public and can be called without the buttons.
void EmulatorsPage::updateButtons()
{
    const int row = currentRow();
    const bool any = row >= 0 && row < m_list.entries.size();
    // The range check in `any` has to come first: at() must not be given -1 or a row past the end.
    const bool builtIn = any && m_list.entries.at(row).isBuiltIn();
    m_edit->setEnabled(any);
    m_duplicate->setEnabled(any);
    m_remove->setEnabled(any && !builtIn);
    m_up->setEnabled(any && row > 0);
    m_down->setEnabled(any && row + 1 < m_list.entries.size());
    m_default->setEnabled(any && m_list.entries.at(row).id != m_list.defaultId);
    m_test->setEnabled(any);
}

// Returns true when the caller should take over the entry. Cancelling the dialog leaves *entry as
// it was; a replacement editor writes into it directly, so callers pass a copy and not an element
// of m_list.
bool EmulatorsPage::edit(Launcher::EmulatorEntry *entry)
{
    if (entryEditor())
        return entryEditor()(this, entry);
    EmulatorEntryDialog dialog(*entry, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *entry = dialog.entry();
    return true;
}

void EmulatorsPage::insertEntry(const Launcher::EmulatorEntry &entry)
{
    // Below the selected one, else at the end.
    const int row = currentRow() >= 0 ? currentRow() + 1 : int(m_list.entries.size());
    m_list.entries.insert(row, entry);
    refresh(row);
    emit listChanged();
}

void EmulatorsPage::addEntry()
{
    Launcher::EmulatorEntry entry;
    // The id is given before editing because the dialog hands it back unchanged. If the user
    // cancels, the entry is dropped and the list was never touched.
    entry.id = Launcher::EmulatorList::newUserId();
    entry.arguments = {QStringLiteral("{path}")};
    if (edit(&entry))
        insertEntry(entry);
}

void EmulatorsPage::addAppImage()
{
    const QString file =
        EmulatorEntryDialog::choosePath(this, tr("Choose the PPSSPP AppImage"), false, QDir::homePath());
    if (file.isEmpty())
        return;
    Launcher::EmulatorEntry entry = Launcher::appImageEntry(file);
    // An id already in the list is replaced by a new one: the default and the games' own choices
    // refer to entries by id, so two entries must not share one.
    if (m_list.find(entry.id))
        entry.id = Launcher::EmulatorList::newUserId();
    insertEntry(entry);
}

void EmulatorsPage::editEntry()
{
    const int row = currentRow();
    if (row < 0 || row >= m_list.entries.size())
        return;
    Launcher::EmulatorEntry entry = m_list.entries.at(row);
    // Closing the editor without a real change neither rebuilds the rows nor emits listChanged(),
    // so listeners hear of actual edits.
    if (!edit(&entry) || entry == m_list.entries.at(row))
        return;
    m_list.entries[row] = entry;
    refresh(row);
    emit listChanged();
}

void EmulatorsPage::duplicateEntry()
{
    // A user's entry is copied field by field under a new id. A built-in is turned into an
    // ordinary entry with its command written out, which can then be edited freely.
    const int row = currentRow();
    if (row < 0 || row >= m_list.entries.size())
        return;
    const Launcher::EmulatorEntry &original = m_list.entries.at(row);
    Launcher::EmulatorEntry copy = original;
    copy.id = Launcher::EmulatorList::newUserId();
    copy.name = tr("%1 (copy)").arg(original.name);
    if (original.builtIn) {
        // Its command line for a disc image, with the placeholders in the game's place.
        const Launcher::LaunchItem placeholders{QStringLiteral("{path}"), QStringLiteral("{discid}"),
                                                QStringLiteral("{title}"), QStringLiteral("{crc}")};
        const Launcher::PreparedCommand prepared =
            Launcher::prepareCommand(original, Launcher::Browser::Umd, placeholders, settings());
        // Without a valid command there is nothing to write into the copy, so the list stays as it
        // is and the user is told why.
        if (!prepared.command.isValid()) {
            QMessageBox box(QMessageBox::Warning, tr("quindle"),
                            tr("%1 cannot be copied yet: %2").arg(original.name, prepared.problem),
                            QMessageBox::Ok, this);
            // Entry names and paths are shown literally; Qt could otherwise take text with angle
            // brackets for rich text.
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
        // From here on the copy runs the program and arguments stored below and no longer follows
        // the built-in's folder: a folder changed later does not reach it.
        copy.builtIn.reset();
        copy.program = prepared.command.program;
        copy.arguments = prepared.command.arguments;
        copy.workingFolder = prepared.command.workingDirectory;
        // Its applications and demos take other arguments than a disc image.
        copy.forEboots = false;
    }
    m_entries->setCurrentRow(row);
    // Insertion happens below the current row, so the copy lands right under its original.
    insertEntry(copy);
}

void EmulatorsPage::removeEntry()
{
    const int row = currentRow();
    if (row < 0 || row >= m_list.entries.size() || m_list.entries.at(row).isBuiltIn())
        return;
    // The default must not keep naming an entry that is gone. No other entry is made the default
    // in its place.
    if (m_list.entries.at(row).id == m_list.defaultId)
        m_list.defaultId.clear();
    m_list.entries.removeAt(row);
    // The next entry moves into the freed row and is selected; after removing the last of three
    // (row 2) the bound gives 1, and after removing a sole entry it gives -1.
    refresh(qMin(row, int(m_list.entries.size()) - 1));
    emit listChanged();
}

void EmulatorsPage::moveUp()
{
    const int row = currentRow();
    if (row <= 0 || row >= m_list.entries.size())
        return;
    m_list.entries.swapItemsAt(row, row - 1);
    // The selection follows the moved entry, so pressing the button again moves the same one
    // further.
    refresh(row - 1);
    emit listChanged();
}

void EmulatorsPage::moveDown()
{
    const int row = currentRow();
    if (row < 0 || row + 1 >= m_list.entries.size())
        return;
    m_list.entries.swapItemsAt(row, row + 1);
    refresh(row + 1);
    emit listChanged();
}

void EmulatorsPage::makeDefault()
{
    const int row = currentRow();
    if (row < 0 || row >= m_list.entries.size())
        return;
    m_list.defaultId = m_list.entries.at(row).id;
    refresh(row);
    emit listChanged();
}

// Prepares the command just as a launch does, but starts nothing: it writes the parts to the
// output box, or the reason why there is no command.
void EmulatorsPage::testEntry()
{
    const int row = currentRow();
    if (row < 0 || row >= m_list.entries.size())
        return;
    const Launcher::EmulatorEntry &entry = m_list.entries.at(row);
    // Built-ins and entries that take disc images are shown with the sample image; the rest get an
    // application instead, since an image is not offered to them.
    const bool images = entry.builtIn || entry.forImages;
    Launcher::LaunchItem item = m_sample;
    if (!images) {
        // The example application sits beside the sample game: /games/A.iso gives
        // /games/PSP/GAME/EXAMPLE/EBOOT.PBP. The checksum is dropped because it belongs to the
        // image.
        item.path = QDir(QFileInfo(m_sample.path).absolutePath())
                        .filePath(QStringLiteral("PSP/GAME/EXAMPLE/EBOOT.PBP"));
        item.crc.clear();
    }
    const Launcher::PreparedCommand prepared = Launcher::prepareCommand(
        entry, images ? Launcher::Browser::Umd : Launcher::Browser::Applications, item, settings());
    QStringList lines;
    lines << tr("%1 with %2:").arg(entry.name, QDir::toNativeSeparators(item.path));
    if (!prepared.command.isValid()) {
        lines << tr("It would not start: %1").arg(prepared.problem);
    } else {
        lines << tr("program: %1").arg(QDir::toNativeSeparators(prepared.command.program));
        // Arguments are listed one by one, counted from 1, so that one containing spaces can be
        // told from two separate ones.
        for (int i = 0; i < prepared.command.arguments.size(); ++i)
            lines << tr("argument %1: %2").arg(i + 1).arg(prepared.command.arguments.at(i));
        lines << tr("working folder: %1").arg(QDir::toNativeSeparators(prepared.command.workingDirectory));
        lines << tr("as one line: %1").arg(Launcher::describeCommand(prepared.command));
    }
    m_testOutput->setPlainText(lines.join(QLatin1Char('\n')));
}

// Changes the given list directly and returns how many entries it added; 0 also stands for nothing
// new or a declined dialog. It has no page to refresh and emits nothing, so the caller does both
// or stores the list.
int EmulatorsPage::offerInto(Launcher::EmulatorList *list, const QList<Launcher::DetectedEmulator> &found,
                             QWidget *parent)
{
    const QList<Launcher::DetectedEmulator> fresh = Launcher::notYetListed(found, *list);
    if (fresh.isEmpty())
        return 0;
    EmulatorOfferDialog dialog(fresh, parent);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    const QList<Launcher::EmulatorEntry> chosen = dialog.chosen();
    // Found emulators go first: they are what the user plays with today.
    const bool hadOwn = list->hasUserEntries();
    int at = 0;
    // Counting up keeps the order offered: A and B added to a list of X give A, B, X.
    for (const Launcher::EmulatorEntry &entry : chosen)
        list->entries.insert(at++, entry);
    // The first one chosen becomes the default just when the user had no entries of their own and
    // the default id names nothing listed, so an existing choice is kept.
    if (!chosen.isEmpty() && !hadOwn && !list->find(list->defaultId))
        list->defaultId = chosen.first().id;
    return int(chosen.size());
}

int EmulatorsPage::offer(const QList<Launcher::DetectedEmulator> &found)
{
    const int added = offerInto(&m_list, found, this);
    if (added > 0) {
        // The new entries are at the top, so row 0 is the first one added.
        refresh(0);
        emit listChanged();
    }
    return added;
}

void EmulatorsPage::findEmulators()
{
    const QList<Launcher::DetectedEmulator> found = detect();
    // Checked here as well, since offer() returns silently when nothing is new, and a user who
    // pressed the button should get an answer.
    if (Launcher::notYetListed(found, m_list).isEmpty()) {
        QMessageBox box(QMessageBox::Information, tr("quindle"),
                        found.isEmpty()
                            ? tr("No PPSSPP or RetroArch with a PPSSPP core was found. An AppImage can "
                                 "be added with Add → PPSSPP AppImage…")
                            : tr("Every emulator found is in the list already."),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    offer(found);
}
