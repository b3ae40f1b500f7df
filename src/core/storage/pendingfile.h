#pragma once

#include <QString>

#include <memory>

// A database file in the making beside the file it is to become, named
// "<target><infix>XXXXXX": readers never see it half made, and two processes
// making the same file at once each make their own. Locked while it lives, so
// that a later maker can tell it from the stale file of one that was killed
// (create() removes those, with their side files: a work file, SQLite's journal);
// removed when dropped and on SIGINT, SIGTERM and SIGHUP.
//
// Put in place by replaceTarget() or publish() only after every connection to it
// is closed: both release the lock first, as closing the lock's descriptor later
// would drop the locks of connections this process then has to the target.
class PendingFile
{
public:
    PendingFile(const QString &target, const QString &infix);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Makes the folder and the (empty) file, after removing stale ones.
    bool create(QString *error);
    QString fileName() const;
    QString target() const;
    // A file of its own beside it, "<file><suffix>" (".work"): removed with it and
    // on the same signals.
    QString companion(const QString &suffix);

    // Puts the file on disk and renames it over the target in one step: readers
    // see the old file or the new one.
    bool replaceTarget(QString *error);

    enum class Published {
        Done,
        TargetThere, // a file appeared at the target meanwhile: it is left as it is, ours is dropped
        Failed,
    };
    // Puts the file on disk and in place only where nothing is at the target.
    Published publish(QString *error);

private:
    struct State;
    std::unique_ptr<State> d;
};
