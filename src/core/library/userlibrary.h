#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

// What the user made of each game: the emulator it starts with, its play time, when it
// was last played, whether it is a favourite and whether it is hidden. Keyed by the
// SHA-1 of the image's content, so that a renamed image, or one converted from ISO to CSO,
// keeps it, and a file forged to another's CRC-32 takes nothing of it. Keep operator== in
// step with the fields.
struct GameRecord {
    QString emulatorId; // empty: the default emulator
    qint64 playSeconds = 0;
    QDateTime lastPlayed; // UTC; invalid when never played
    int playCount = 0;    // the sessions that ended, a launcher that handed the game on included
    bool favourite = false;
    bool hidden = false;

    bool operator==(const GameRecord &other) const;
    bool operator!=(const GameRecord &other) const { return !(*this == other); }
};

// An emulator the program was following when it quit: it is followed again after a
// restart when the same process (its id and start time, on the same boot) still runs.
struct RunningSession {
    qint64 pid = 0;
    qint64 startTicks = 0; // the process's start time, field 22 of /proc/PID/stat
    QString bootId;        // /proc/sys/kernel/random/boot_id when it started
    QString crc;           // the game's key (see UserLibrary::normalKey)
    QString emulatorId;
    qint64 countedMs = 0;   // play time counted up to countedAtMs
    qint64 countedAtMs = 0; // CLOCK_MONOTONIC, milliseconds
    // The program following it ("<boot id>/<pid>/<start ticks>/<n>", see PlayTracker);
    // empty while none does (it quit). Only the owner counts the session's time.
    QString owner;

    bool operator==(const RunningSession &other) const;
};

// One step of the library's schema: what brings version `toVersion - 1` to `toVersion`.
struct LibrarySchemaStep {
    int toVersion = 0;
    QStringList statements;
};

// The user's own data in "library.db" beside the collection cache. It is not a cache:
// it is never set aside or rebuilt, and a file that cannot be read is left as it is
// (problem() says why and nothing is written). An older file is upgraded in one
// transaction, after a copy of it was kept beside it. Each instance holds a connection of
// its own, for the thread that made it.
class UserLibrary
{
public:
    // Marks the file as this program's (PRAGMA application_id: "QLIB").
    static constexpr int kApplicationId = 0x514c4942;
    static constexpr int kVersion = 4;

    // Opens the file, creating it when it is missing.
    explicit UserLibrary(const QString &fileName);
    ~UserLibrary();
    UserLibrary(const UserLibrary &) = delete;
    UserLibrary &operator=(const UserLibrary &) = delete;

    bool isOpen() const { return m_open; }
    // Why the file cannot be used; empty while it is open.
    QString problem() const { return m_problem; }
    // Open, but nothing can be written to it (a read-only file, folder or drive): what the
    // user does is shown and lost at the end.
    bool isReadOnly() const { return m_readOnly; }
    // Why the last change could not be written (the file's problem, read-only, SQLite's error).
    QString lastWriteError() const { return m_lastWriteError; }
    QString fileName() const { return m_fileName; }
    // The copy kept before an upgrade at this opening; empty when none was made.
    QString upgradeBackup() const { return m_backup; }

    // Every game the user did something with, by the SHA-1 of its content.
    QHash<QString, GameRecord> readAll() const;
    // One game's record (an empty one when it has none).
    GameRecord record(const QString &key) const;

    // Records a library of before kept by content CRC, until carryOver() gives each its
    // SHA-1 (they are written by CRC only for a session that began before the upgrade).
    bool hasCrcRecords() const { return m_hasCrcRecords; }
    // Moves each record kept by a CRC of `sha1ByCrc` to that SHA-1, once (merged with what
    // the SHA-1 has: play time added, the later last played, either's marks, its own
    // emulator first). The SHA-1s whose records changed.
    QStringList carryOver(const QHash<QString, QString> &sha1ByCrc);

    // Each takes a key (see normalKey); false when it is none or the file cannot be written.
    bool setFavourite(const QString &crc, bool favourite);
    bool setHidden(const QString &crc, bool hidden);
    // An empty id forgets the choice (the default emulator is used again).
    bool setEmulator(const QString &crc, const QString &emulatorId);
    // Adds a session's play time (0 for a launcher that handed the game on), counts one
    // play more and makes `endedAt` the last played time; the new record, or nothing when
    // it could not be written.
    std::optional<GameRecord> addPlayTime(const QString &crc, qint64 seconds, const QDateTime &endedAt);

    // Stores a session as it is, its owner included (replacing a row of the same process).
    bool storeSession(const RunningSession &session);
    bool removeSession(qint64 pid, qint64 startTicks);
    QList<RunningSession> sessions() const;
    // Makes `owner` the session's owner, in one statement, only while its owner is still
    // `from` (empty: none): of two programs claiming one session, exactly one gets it.
    bool claimSession(qint64 pid, qint64 startTicks, const QString &from, const QString &owner);
    // Stores how long the session has played so far and lets it go (no owner), unless
    // another program owns it by now.
    bool releaseSession(const RunningSession &session);
    // Ends a session `session.owner` owns, in one transaction: its row goes and, with
    // `seconds`, the time is added to the game (the new record in `record`). NotOurs, with
    // nothing changed, when the row is gone or another program owns it.
    enum class SessionEnd { Counted, NotOurs, Failed };
    SessionEnd endSession(const RunningSession &session, std::optional<qint64> seconds,
                          const QDateTime &endedAt, GameRecord *record = nullptr);

    // A game's key: the SHA-1 of its content, 40 hex digits (lower case). 8 hex digits, the
    // content CRC a library of before kept (upper case), name a record not carried over yet.
    // Empty for anything else.
    static QString normalKey(const QString &key);

    // The schema, step by step from an empty file.
    static QList<LibrarySchemaStep> schema();
    // Brings `db` (the file `fileName`) up to the last step of `steps`: a file with tables
    // but an older version is first copied (SQLite's VACUUM INTO) beside itself as
    // "<file>.v<old version>-<date-time>.bak", then upgraded in one transaction. False
    // with `problem` set when anything fails; the file is then as it was.
    static bool upgrade(const QSqlDatabase &db, const QString &fileName,
                        const QList<LibrarySchemaStep> &steps, QString *backup, QString *problem);

private:
    bool open();
    void lookForCrcRecords();
    bool setColumn(const QString &key, const QString &column, const QVariant &value);
    // Runs a prepared change; false with lastWriteError() set when it could not be written.
    bool write(QSqlQuery &query);
    // False with lastWriteError() set when the file cannot take changes at all.
    bool writable();

    QString m_fileName;
    QString m_connection;
    QString m_problem;
    QString m_backup;
    bool m_open = false;
    bool m_readOnly = false;
    int m_version = 0; // of the file as it is (an older one read-only is not upgraded)
    bool m_hasCrcRecords = false;
    QString m_lastWriteError;
};
