/*
 * Turns menu commands into conversion jobs. Compression asks for files and a level through its own
 * modal dialog, while decompression uses the file chooser and passes level 0. Both paths end in
 * startJob(), which hands the job to a progress dialog.
 */
#include "containers/conversioncommands.h"

#include "containers/compress7sodialog.h"
#include "containers/compressdialog.h"
#include "jobs/job.h"
#include "jobs/progressdialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace ConversionCommands
{
namespace
{
// Returned by reference, so that setFilesChooser() can assign to the one static instance.
ConversionCommands::FilesChooser &filesChooser()
{
    static FilesChooser chooser;
    return chooser;
}

// The menu's texts belong to the main window.
QString trMain(const char *text)
{
    return QCoreApplication::translate("quindle", text);
}

void startJob(QWidget *mainWindow, int type, const QStringList &files, int level)
{
    // A cancelled chooser gives an empty list, and first() below needs at least one file.
    if (files.isEmpty())
        return;
    auto *dialog = new ProgressDialog(mainWindow); // deletes itself when closed
    Job job;
    job.type = type;
    job.files = files;
    // All results go to the first file's folder, even when the selection spans several.
    job.outDir = QFileInfo(files.first()).absolutePath();
    job.level = level;
    job.dialog = dialog;
    dialog->runJob(job);
}

// Dialog must take a QWidget parent and offer selectedFiles() and compressionLevel(), which are
// read only after it was accepted.
template <typename Dialog> void compressWith(QWidget *mainWindow, int type)
{
    Dialog dialog(mainWindow);
    if (dialog.exec() != QDialog::Accepted)
        return;
    startJob(mainWindow, type, dialog.selectedFiles(), dialog.compressionLevel());
}
} // namespace

QStringList chooseOpenFiles(QWidget *parent, const QString &caption, const QString &filter)
{
    // An empty chooser means that none was set, and Qt's own dialog is used.
    if (filesChooser())
        return filesChooser()(parent, caption, filter);
    return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
}

void setFilesChooser(FilesChooser chooser)
{
    filesChooser() = std::move(chooser);
}

void convertIsoToCso(QWidget *mainWindow)
{
    compressWith<compressDialog>(mainWindow, ConvertIsoToCso);
}

void convertIsoTo7so(QWidget *mainWindow)
{
    compressWith<compress7soDialog>(mainWindow, ConvertIsoTo7so);
}

void convertCsoToIso(QWidget *mainWindow)
{
    // The macro only marks the text for extraction; trMain() looks the translation up at run time.
    const QStringList files =
        chooseOpenFiles(mainWindow, trMain(QT_TRANSLATE_NOOP("quindle", "Choose CSO files to convert")),
                        trMain(QT_TRANSLATE_NOOP("quindle", "CSO Files (*.cso)")));
    startJob(mainWindow, ConvertCsoToIso, files, 0);
}

void convert7soToIso(QWidget *mainWindow)
{
    const QStringList files =
        chooseOpenFiles(mainWindow, trMain(QT_TRANSLATE_NOOP("quindle", "Choose 7SO files to convert")),
                        trMain(QT_TRANSLATE_NOOP("quindle", "7SO Files (*.7so)")));
    startJob(mainWindow, Convert7soToIso, files, 0);
}
} // namespace ConversionCommands
