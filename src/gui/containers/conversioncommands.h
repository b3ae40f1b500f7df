#pragma once

#include <QStringList>
#include <functional>

class ProgressDialog;
class QWidget;

// The commands of the main window's "Compression Tool" menu. Each returns the
// progress dialog of the job it started (nullptr when none). Each output is
// written beside its own source. Every restore takes any container.
namespace ConversionCommands
{
ProgressDialog *convertIsoToCso(QWidget *mainWindow);
ProgressDialog *convertCsoToIso(QWidget *mainWindow);
ProgressDialog *convertIsoTo7so(QWidget *mainWindow);
ProgressDialog *convert7soToIso(QWidget *mainWindow);
ProgressDialog *convertIsoToZso(QWidget *mainWindow);
ProgressDialog *convertZsoToIso(QWidget *mainWindow);
ProgressDialog *convertIsoToChd(QWidget *mainWindow);
ProgressDialog *convertChdToIso(QWidget *mainWindow);
// The same jobs on files chosen elsewhere (the UMD table's row menu, with any
// JobType of a conversion, ReencodeChd included): the compressions still ask
// for their settings.
ProgressDialog *convertFiles(QWidget *mainWindow, int jobType, const QStringList &files);
// Asks once (and whether the old files go to the trash), then re-encodes each
// CHD of `files` that plays badly in emulators into one of 2048-byte hunks,
// checked before it replaces the old one; the others are left with a word.
ProgressDialog *reencodeForEmulators(QWidget *mainWindow, const QStringList &files);

// Where each file's conversion goes: `outDir` (empty: the file's own folder), its
// name without the last suffix, `extension` (the rule quindle-convert follows).
QStringList outputPaths(const QStringList &files, const QString &outDir, const QString &extension);
// "a, b -> out" for every source whose output an earlier source already writes.
QStringList clashingOutputs(const QStringList &files, const QStringList &outputs);

// Asks for files to open, starting in `folder`; returns an empty list when cancelled.
using FilesChooser = std::function<QStringList(QWidget *parent, const QString &caption, const QString &folder,
                                               const QString &filter)>;
// Opens in the folder images were last chosen from (kept in "quindle.ini") and
// remembers the folder of the files chosen.
QStringList chooseOpenFiles(QWidget *parent, const QString &caption, const QString &filter);
// Remembers the folder of `file` as the one images were last chosen from.
void rememberImageFolder(const QString &file);
// Replaces the file dialog (tests); an empty function restores the platform one.
void setFilesChooser(FilesChooser chooser);
} // namespace ConversionCommands
