#pragma once

#include "core/settings/settings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Copy and delete of save folders, without any widget: the savedata browser asks its
// questions and shows the outcome, this decides what happens on disk. Nothing the user
// owns is lost: a copy is built in a temporary folder beside its destination and moved
// into place only when complete, and an existing save is replaced only after that.

// One save that could not be copied or deleted, and why.
struct SaveProblem {
    QString save;
    QString reason;
};

// The file operations of a copy, replaceable so that a test can make one fail.
class SaveFileOperations
{
public:
    virtual ~SaveFileOperations();
    virtual bool makeDir(const QString &path);
    virtual bool copyFile(const QString &from, const QString &to);
};

// Where the saves go for one destination of the context menu.
struct CopyDestination {
    QString root;    // the savedata folder (may still have to be created)
    QString refusal; // set when nothing may be written there; the text names the reason
    bool isRefused() const { return !refusal.isEmpty(); }
};

// The context menu's destination texts, indexed like MemoryStickSource ("PSP Device",
// "Local Folder", "VOSKA", "BRANTO", "NORVIK"); empty for None.
QString copyDestinationText(int sourceIndex);
// The same, naming the emulators' memory sticks found ("PPSSPP", "RetroArch PPSSPP", ...).
QString copyDestinationText(int sourceIndex, const Settings &settings);
// The source index of a destination text, or -1.
int copyDestinationIndex(const QString &text);
int copyDestinationIndex(const QString &text, const Settings &settings);
// The four destinations offered while `currentSource` is shown, in menu order.
QList<int> copyDestinationsFor(int currentSource);
// The same, followed by the emulators' memory sticks found.
QList<int> copyDestinationsFor(int currentSource, const Settings &settings);

// Reads the settings and checks that the destination's setting is set and its folder
// exists; creates nothing.
CopyDestination resolveCopyDestination(int destinationIndex, const Settings &settings);

// Copies save folders as they are on the memory stick: a save that is itself a link, or
// holds one (to a file or a folder), is refused, since what a link points to is no part of
// the stick; so are FIFOs, devices and sockets. With a size limit, a save whose files
// together are larger (by their sizes, as a sparse file counts) is refused before anything
// is written.
class SaveCopier
{
public:
    // Asked when the save folder `saveName` already exists in `root`; true replaces it.
    using ReplaceQuestion = std::function<bool(const QString &saveName, const QString &root)>;

    explicit SaveCopier(SaveFileOperations *operations = nullptr);

    // 0 (the default): no limit.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    // Why the save folder cannot be copied as it is; empty when it can. copy() asks too.
    QString refusal(const QString &save) const;

    // Copies each save folder into destination.root; returns the saves that were not
    // copied. A save the user chose not to replace is skipped, not a problem.
    QList<SaveProblem> copy(const QStringList &saves, const CopyDestination &destination,
                            const ReplaceQuestion &askReplace);
    // How many saves the last copy() put in place.
    int copied() const { return m_copied; }

private:
    // `placed`: the save was copied (not kept back by the user).
    bool copyOne(const QString &save, const QString &root, const ReplaceQuestion &askReplace, QString *reason,
                 bool *placed);
    // Whether the save can be copied as it is (no links, nothing special, within the limit).
    bool checkTree(const QString &folder, qint64 *bytes, QString *reason) const;
    bool copyTree(const QString &from, const QString &to, QString *reason);

    SaveFileOperations m_defaultOperations;
    SaveFileOperations *m_operations;
    int m_copied = 0;
    qint64 m_sizeLimit = 0;
};

// What became of saves sent to the trash.
struct SaveTrashResult {
    // Saves still where they were, whole, with why (and their paths, in the same order):
    // the ones a permanent delete may be asked for.
    QList<SaveProblem> kept;
    QStringList keptPaths;
    // Paths that are no save folder, and saves that are in the trash but could not be
    // removed completely from where they were.
    QList<SaveProblem> problems;
};

// Moves each save folder into the user's home trash. A save on another file system
// (a PSP, a stick, any drive but the home's) is copied into the trash and then
// removed, which frees its space there; a copy that fails is undone.
SaveTrashResult moveSavesToTrash(const QStringList &paths);

// Where moveSavesToTrash puts saves (empty when the user has no home folder), and
// whether it copies `save` there rather than moving it.
QString trashFolderForSaves();
bool copiedToTheTrash(const QString &save);

// Removes exactly these save folders, each with everything in it, for good.
QList<SaveProblem> deleteSaveFolders(const QStringList &paths);

// "NAME: reason" lines for a message.
QString describeProblems(const QList<SaveProblem> &problems);
