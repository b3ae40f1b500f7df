#pragma once

#include "core/launcher/emulatorentry.h"
#include "core/library/userlibrary.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class PlayTracker;
class QWidget;

// Where games are started from: picks the emulator (the game's own choice, else the
// default), backs up the game's saves when the entry asks for it, starts the emulator
// with its play time counted, keeps the user's library (play time, favourites, hidden
// games, emulator choices) and tells the user what kept a game from starting.
//
// One instance, made by the main window on the GUI thread with the library of
// Locations::current(); it lives until the window goes, and then stores the running
// sessions (the emulators run on). The UMD tab and the browsers reach it through instance().
class GameLauncher : public QObject
{
    Q_OBJECT

public:
    explicit GameLauncher(const QString &libraryFile, QObject *parent = nullptr);
    ~GameLauncher() override;

    // The live instance; nullptr while there is none (widgets tested on their own).
    static GameLauncher *instance();

    UserLibrary *library() { return m_library.get(); }
    PlayTracker *tracker() { return m_tracker; }

    // The entries a browser offers ("Launch with"), in the user's order.
    QList<Launcher::EmulatorEntry> offeredEntries(Launcher::Browser browser) const;
    // The entry a game starts with: its own choice while that entry is offered, else the
    // default one; nothing when no emulator is set up.
    std::optional<Launcher::EmulatorEntry> entryFor(const QString &crc, Launcher::Browser browser) const;

    // Starts the item with the entry `entryId` (empty: entryFor()). A game with a CRC has
    // its play time counted. What keeps it from starting is shown in a box parented to
    // `parent`; a missing emulator offers Settings → Emulators. True when it started.
    bool play(const Launcher::LaunchItem &item, const QString &entryId, QWidget *parent,
              Launcher::Browser browser = Launcher::Browser::Umd);

    // The same for anyone, with or without a live instance (a browser tested on its own):
    // without one, nothing is followed and no settings are offered.
    static bool launch(const Launcher::LaunchItem &item, const QString &entryId, QWidget *parent,
                       Launcher::Browser browser);

    // "Always launch with…": the game's own emulator (an empty id: the default again).
    // Each of these says so in a box parented to `parent` when the library cannot keep it.
    bool setGameEmulator(const QString &crc, const QString &entryId, QWidget *parent = nullptr);
    bool setFavourite(const QStringList &crcs, bool favourite, QWidget *parent = nullptr);
    bool setHidden(const QStringList &crcs, bool hidden, QWidget *parent = nullptr);

    // Where backups of a game's saves go: "save-backups" in the user's data folder.
    static QString backupRoot();

signals:
    // A game's record changed (play time, last played, favourite, hidden, emulator).
    void recordChanged(const QString &crc, const GameRecord &record);
    // After a session: the game's new total and last played time.
    void playTimeAdded(const QString &crc, qint64 totalSeconds, const QDateTime &lastPlayed);
    // The user asked to fix an emulator: open Settings → Emulators over `parent`.
    void emulatorSettingsRequested(QWidget *parent);

private:
    // Starts a chosen entry; `owner` (may be null) follows it and offers the settings.
    static bool start(const Launcher::EmulatorEntry &entry, const Launcher::LaunchItem &item, QWidget *parent,
                      Launcher::Browser browser, GameLauncher *owner);
    static void reportProblem(const QString &text, bool offerSettings, QWidget *parent, GameLauncher *owner);
    static bool backUpSaves(const Launcher::EmulatorEntry &entry, const Launcher::LaunchItem &item,
                            QWidget *parent);
    void emitRecord(const QString &crc);
    void reportNotKept(QWidget *parent) const;

    std::unique_ptr<UserLibrary> m_library;
    PlayTracker *m_tracker = nullptr;
};
