/*
 * Starts games in emulators and keeps each game's record in the user's library. play() picks an
 * entry and start() prepares the command, backs up the saves if asked, starts the program and
 * reports a failure; the tracker follows the program and its signals become playTimeAdded and
 * recordChanged. The static launch() takes the same path, with or without a live launcher. One
 * launcher at a time is registered as the instance, and the last start of each entry is remembered
 * outside it for messages that come later.
 */
#include "gui/launcher/gamelauncher.h"

#include "core/launcher/emulatorsticks.h"
#include "core/launcher/playtracker.h"
#include "core/memstick/savebackup.h"
#include "core/storage/locations.h"
#include "gui/common/appsettings.h"
#include "gui/launcher/launch.h"

#include <QDir>
#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>

namespace
{

// Returns a reference to the pointer itself, so the constructor and destructor can set it through
// the same function that reads it.
GameLauncher *&current()
{
    static GameLauncher *launcher = nullptr;
    return launcher;
}

// Where the last start of each entry was asked from and where its output went, for
// what the tracker says later.
struct LastStart {
    QString name;
    QString logFile;
    // The emulator can outlive the window it was started from; a QPointer turns null when that
    // widget is destroyed, so a late report does not use a dead parent.
    QPointer<QWidget> parent;
};
// Keyed by entry id: a second start of the same entry replaces the first, and later messages speak
// of the newer one.
QHash<QString, LastStart> &lastStarts()
{
    static QHash<QString, LastStart> starts;
    return starts;
}

// Shows nothing when there is no parent or its window is not a QMainWindow; otherwise the text
// stays for ten seconds.
void showInStatusBar(QWidget *parent, const QString &text)
{
    if (auto *window = qobject_cast<QMainWindow *>(parent ? parent->window() : nullptr))
        window->statusBar()->showMessage(text, 10000);
}

QString logFileOf(const Launcher::EmulatorEntry &entry)
{
    return entry.builtIn ? Launcher::logFileFor(*entry.builtIn) : Launcher::logFileNamed(entry.name);
}

} // namespace

GameLauncher::GameLauncher(const QString &libraryFile, QObject *parent)
    : QObject(parent)
    , m_library(std::make_unique<UserLibrary>(libraryFile))
    , m_tracker(new PlayTracker(m_library.get(), this))
{
    current() = this;
    connect(m_tracker, &PlayTracker::playTimeAdded, this,
            [this](const QString &crc, qint64 total, const QDateTime &lastPlayed) {
                emit playTimeAdded(crc, total, lastPlayed);
                emitRecord(crc);
            });
    connect(
        m_tracker, &PlayTracker::noPlayTime, this, [](const QString &, const QString &entryId, int status) {
            const LastStart start = lastStarts().value(entryId);
            // Status 0 means the program ended without an error but too soon to count as play, as
            // when it passes the game to a copy already running. That deserves a note, not an
            // error with its output.
            if (status == 0) {
                showInStatusBar(
                    start.parent,
                    tr("%1 handed the game on and ended at once: no play time is counted.").arg(start.name));
                return;
            }
            // It did not start well: its own output says why.
            Launcher::showEarlyExit(start.name, start.logFile, start.parent);
        });
    connect(m_tracker, &PlayTracker::problem, this, [](const QString &text) {
        QMessageBox box(QMessageBox::Warning, tr("quindle"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    // Comes after the connections above: play time or problems found while resuming would
    // otherwise be signalled with nobody listening.
    m_tracker->resumeStoredSessions();
}

// Sessions are stored in the destructor's body, while m_library is still alive. The tracker is a
// child object, deleted by QObject's destructor after the members of this class are gone, so it
// must not be left to do this later.
GameLauncher::~GameLauncher()
{
    // The emulators run on: what they played so far waits for the next start.
    m_tracker->storeRunningSessions();
    // A launcher created later may have registered itself meanwhile; its registration must survive
    // this one's end.
    if (current() == this)
        current() = nullptr;
}

GameLauncher *GameLauncher::instance()
{
    return current();
}

QString GameLauncher::backupRoot()
{
    return QDir(Locations::current().userDataFolder).filePath(QStringLiteral("save-backups"));
}

QList<Launcher::EmulatorEntry> GameLauncher::offeredEntries(Launcher::Browser browser) const
{
    const AppSettings *settings = AppSettings::instance();
    return settings->emulatorList().offeredFor(browser, settings->values());
}

// The game's own choice comes first, then the default for this browser, else nothing. A choice
// that is no longer listed, or not offered in this browser, is passed over without a message. The
// result is a copy because the list it comes from is local.
std::optional<Launcher::EmulatorEntry> GameLauncher::entryFor(const QString &crc,
                                                              Launcher::Browser browser) const
{
    const AppSettings *settings = AppSettings::instance();
    const Launcher::EmulatorList list = settings->emulatorList();
    const Settings values = settings->values();
    if (!crc.isEmpty() && m_library->isOpen()) {
        const Launcher::EmulatorEntry *chosen = list.find(m_library->record(crc).emulatorId);
        if (chosen && Launcher::EmulatorList::isOffered(*chosen, browser, values))
            return *chosen;
    }
    if (const Launcher::EmulatorEntry *entry = list.defaultFor(browser, values))
        return *entry;
    return std::nullopt;
}

bool GameLauncher::play(const Launcher::LaunchItem &item, const QString &entryId, QWidget *parent,
                        Launcher::Browser browser)
{
    if (item.path.isEmpty())
        return false;
    std::optional<Launcher::EmulatorEntry> entry;
    // An empty id means "the usual one for this game". A given id is an explicit choice and is
    // looked up as it is, without falling back to the default when it is missing.
    if (entryId.isEmpty()) {
        entry = entryFor(item.key, browser);
    } else {
        const Launcher::EmulatorList list = AppSettings::instance()->emulatorList();
        // find() points into `list`, which ends with this block, so the entry is copied out here.
        if (const Launcher::EmulatorEntry *found = list.find(entryId))
            entry = *found;
    }
    if (!entry) {
        reportProblem(entryId.isEmpty()
                          ? tr("No emulator is set up to start %1.").arg(item.path)
                          : tr("The emulator chosen for %1 is no longer listed.").arg(item.path),
                      true, parent, this);
        return false;
    }
    return start(*entry, item, parent, browser, this);
}

bool GameLauncher::launch(const Launcher::LaunchItem &item, const QString &entryId, QWidget *parent,
                          Launcher::Browser browser)
{
    // A live launcher does the whole job, as it knows the game's own choice and can count play
    // time. The lines below serve when there is none: they use the default or the given id, and no
    // tracker is involved.
    if (GameLauncher *live = instance())
        return live->play(item, entryId, parent, browser);
    if (item.path.isEmpty())
        return false;
    const AppSettings *settings = AppSettings::instance();
    const Launcher::EmulatorList list = settings->emulatorList();
    const Launcher::EmulatorEntry *entry =
        entryId.isEmpty() ? list.defaultFor(browser, settings->values()) : list.find(entryId);
    if (!entry) {
        reportProblem(tr("No emulator is set up to start %1.").arg(item.path), false, parent, nullptr);
        return false;
    }
    return start(*entry, item, parent, browser, nullptr);
}

// Every launch ends up here. The checks that can refuse it come first, so no backup is made for an
// invalid command and no program runs after the user declined. A null owner means a start without
// a tracker.
bool GameLauncher::start(const Launcher::EmulatorEntry &entry, const Launcher::LaunchItem &item,
                         QWidget *parent, Launcher::Browser browser, GameLauncher *owner)
{
    const Launcher::PreparedCommand prepared =
        Launcher::prepareCommand(entry, browser, item, AppSettings::instance()->values());
    if (!prepared.command.isValid()) {
        // The settings are offered when the cause can be mended there: a missing program or a
        // folder not set.
        reportProblem(prepared.problem, prepared.programMissing || prepared.folderNotSet, parent, owner);
        return false;
    }
    if (entry.backupSaves && !backUpSaves(entry, item, parent))
        return false;

    const QString logFile = logFileOf(entry);
    // Noted before the start, so that a report from the tracker finds the name, log and parent of
    // this very launch.
    lastStarts().insert(entry.id, {entry.name, logFile, parent});
    // Play time is counted for the images of the collection, by their content.
    const QString crc = browser == Launcher::Browser::Umd ? item.key : QString();
    PlayTracker::Started started;
    if (owner) {
        started = owner->m_tracker->start(prepared.command, logFile, crc, entry.id);
    } else {
        started.started = Launcher::startDetached(prepared.command, &started.error, logFile, &started.pid);
    }
    if (!started.started) {
        reportProblem(tr("Could not start %1: %2")
                          .arg(QDir::toNativeSeparators(prepared.command.program), started.error),
                      false, parent, owner);
        return false;
    }
    Launcher::announceStart(entry.name, item.path, parent);
    // A program the tracker follows reports its early end through noPlayTime; watching it here too
    // would show the same failure twice.
    if (!started.followed)
        Launcher::watchEarlyExit(entry.name, started.pid, logFile, parent);
    return true;
}

// Returns whether the launch may go on, not whether a copy was made: true also when there is
// nothing to back up or the user accepts to play without one.
bool GameLauncher::backUpSaves(const Launcher::EmulatorEntry &entry, const Launcher::LaunchItem &item,
                               QWidget *parent)
{
    const QString saveData = entrySaveDataFolder(entry, AppSettings::instance()->values());
    if (saveData.isEmpty() || saveDiscId(item.discId).isEmpty())
        return true; // nothing to back up for this game
    const SaveBackup backup = backupSaves(saveData, item.discId, backupRoot());
    if (backup.problem.isEmpty())
        return true;
    // The user asked for a copy before each launch: without one, it is theirs to say.
    QMessageBox box(QMessageBox::Warning, tr("quindle"),
                    tr("The saves of %1 could not be backed up before the launch: %2\n\nStart it anyway?")
                        .arg(item.title.isEmpty() ? item.discId : item.title, backup.problem),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Pressing Enter without reading must not start the game unprotected, so No is the default and
    // just a clear Yes goes on.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void GameLauncher::reportProblem(const QString &text, bool offerSettings, QWidget *parent,
                                 GameLauncher *owner)
{
    QMessageBox box(QMessageBox::Critical, tr("quindle"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton *settingsButton = nullptr;
    // The button works by a signal of the owner, so without one it is left out even when the
    // settings would help.
    if (offerSettings && owner)
        settingsButton = box.addButton(tr("Emulator settings…"), QMessageBox::ActionRole);
    box.exec();
    if (settingsButton && box.clickedButton() == settingsButton)
        emit owner->emulatorSettingsRequested(parent);
}

// The record is read back from the library after the change, and the key is normalized, so
// listeners get what is stored whatever form of the checksum the caller used.
void GameLauncher::emitRecord(const QString &crc)
{
    emit recordChanged(UserLibrary::normalKey(crc), m_library->record(crc));
}

void GameLauncher::reportNotKept(QWidget *parent) const
{
    QMessageBox box(QMessageBox::Warning, tr("quindle"),
                    tr("The change could not be kept in your library: %1").arg(m_library->lastWriteError()),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool GameLauncher::setGameEmulator(const QString &crc, const QString &entryId, QWidget *parent)
{
    if (!m_library->setEmulator(crc, entryId)) {
        reportNotKept(parent);
        return false;
    }
    emitRecord(crc);
    return true;
}

// Stops at the first game that cannot be written. If the second of three fails, the first stays
// changed and has been announced, the third is not tried, and the result is false.
bool GameLauncher::setFavourite(const QStringList &crcs, bool favourite, QWidget *parent)
{
    for (const QString &crc : crcs) {
        if (!m_library->setFavourite(crc, favourite)) {
            reportNotKept(parent); // once for the whole choice
            return false;
        }
        emitRecord(crc);
    }
    return true;
}

// Works through the games as setFavourite() does: those changed before a failure stay changed, and
// the user sees one message.
bool GameLauncher::setHidden(const QStringList &crcs, bool hidden, QWidget *parent)
{
    for (const QString &crc : crcs) {
        if (!m_library->setHidden(crc, hidden)) {
            reportNotKept(parent);
            return false;
        }
        emitRecord(crc);
    }
    return true;
}
