/*
 * Turns menu commands and files picked elsewhere into conversion jobs. Compressions first run a
 * settings dialog through compressWith, restores get their files from chooseOpenFiles or the
 * caller, and re-encoding asks one question; all of them then meet in startJob. There the output
 * names are worked out, clashes are refused and existing files are asked about before a progress
 * dialog receives the job. A null result means that no job was started.
 */
#include "gui/containers/conversioncommands.h"

#include "core/containers/chdformat.h"
#include "core/jobs/job.h"
#include "core/settings/settings.h"
#include "gui/common/appsettings.h"
#include "gui/containers/compress7sodialog.h"
#include "gui/containers/compresschddialog.h"
#include "gui/containers/compressdialog.h"
#include "gui/containers/compresszsodialog.h"
#include "gui/jobs/progressdialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>

#include <type_traits>

namespace ConversionCommands
{
namespace
{
// Built at first use and shared by setFilesChooser and chooseOpenFiles; it stays empty, and so
// tests false, until a chooser is set.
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

// Each line begins with a break, so the list can follow a sentence directly. Escaping keeps a file
// name such as a<b>.iso from being read as markup in the rich-text boxes.
QString htmlList(const QStringList &lines)
{
    QString html;
    for (const QString &line : lines)
        html += QStringLiteral("<br>") + line.toHtmlEscaped();
    return html;
}

// What a job needs besides its type and files; the restores pass none of it and run on these
// defaults.
struct CompressChoices {
    int level = 0;
    quint32 blockSize = 0;
    bool verify = false;
    bool trashSource = false;
    QString outDir; // empty: each output beside its source
    QList<quint32> chdCodecs;
    // Kept apart from blockSize: a CHD job carries its size here and leaves blockSize at 0.
    quint32 chdHunkBytes = 0;
};

// Every exit before the progress dialog is created returns null. Clashes are checked before
// existing files, because replacing could not settle two sources of one batch that write the same
// output.
ProgressDialog *startJob(QWidget *mainWindow, JobType type, QStringList files,
                         const CompressChoices &choices = {})
{
    if (files.isEmpty())
        return nullptr;
    const QString outDir = choices.outDir;
    // A re-encoded CHD replaces itself: there is no other output to ask about.
    const bool inPlace = type == ReencodeChd;
    // Left empty for a job in place, so the two checks below find nothing and outputs.at(i) is not
    // reached.
    const QStringList outputs =
        inPlace ? QStringList() : outputPaths(files, outDir, jobOutputExtension(type));

    const QStringList clashes = clashingOutputs(files, outputs);
    // The whole batch is refused, not only the later source, so the user decides which of the
    // files to leave out.
    if (!clashes.isEmpty()) {
        QMessageBox box(QMessageBox::Critical, trMain("quindle"),
                        trMain("Nothing was converted: these files would write the same output.") +
                            htmlList(clashes),
                        QMessageBox::Ok, mainWindow);
        box.setTextFormat(Qt::RichText);
        box.exec();
        return nullptr;
    }

    QStringList existing;
    for (const QString &output : outputs) {
        // exists() follows links and reports false for one whose target is gone; the second test
        // catches that link, which still occupies the name.
        if (QFileInfo::exists(output) || QFileInfo(output).isSymLink())
            existing << output;
    }
    bool replace = false;
    if (!existing.isEmpty()) {
        QMessageBox box(QMessageBox::Question, trMain("quindle"),
                        trMain("These outputs already exist:") + htmlList(existing), QMessageBox::NoButton,
                        mainWindow);
        box.setTextFormat(Qt::RichText);
        QPushButton *replaceButton = box.addButton(trMain("Replace"), QMessageBox::DestructiveRole);
        QPushButton *skipButton = box.addButton(trMain("Skip these"), QMessageBox::AcceptRole);
        QPushButton *cancelButton = box.addButton(QMessageBox::Cancel);
        // Enter and Escape both land on Cancel, so replacing takes an explicit choice.
        box.setDefaultButton(cancelButton);
        box.exec();
        if (box.clickedButton() == replaceButton) {
            replace = true;
        } else if (box.clickedButton() == skipButton) {
            // outputs.at(i) belongs to files.at(i), hence the walk by index: of a.iso and b.iso
            // with a.cso already there, only b.iso is kept for a CSO job.
            QStringList kept;
            for (int i = 0; i < files.size(); ++i) {
                if (!existing.contains(outputs.at(i)))
                    kept << files.at(i);
            }
            files = kept;
        } else {
            return nullptr;
        }
    }
    // Skipping empties the list when every output was there already.
    if (files.isEmpty())
        return nullptr;

    auto *dialog = new ProgressDialog(mainWindow); // deletes itself when closed
    Job job;
    job.type = type;
    job.files = files;
    job.outDir = outDir;
    job.level = choices.level;
    job.blockSize = choices.blockSize;
    job.chdCodecs = choices.chdCodecs;
    job.chdHunkBytes = choices.chdHunkBytes;
    job.verify = choices.verify;
    job.trashSource = choices.trashSource;
    // True only after Replace was clicked; skipped files have left the list by now.
    job.replaceExisting = replace;
    // Outputs that land in the collection are scanned at once, keeping their identity in the table.
    job.scanFolders = AppSettings::instance()->umdfolders;
    job.includeSubfolders = AppSettings::instance()->includeSubfolders;
    dialog->runJob(job);
    return dialog;
}

// Runs one of the compression dialogs and starts its job when accepted. Files given in advance are
// only a preselection: the user may still browse or drop others, so the list is read back from the
// dialog.
template <typename Dialog>
ProgressDialog *compressWith(QWidget *mainWindow, JobType type, const QStringList &files = QStringList())
{
    Dialog dialog(mainWindow);
    // An empty list is not passed on, since setSelectedFiles would count it as a choice and the
    // label would show 0 files.
    if (!files.isEmpty())
        dialog.setSelectedFiles(files);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    // Filled by position, so the order must match the fields of CompressChoices. The empty QString
    // puts each output beside its source.
    CompressChoices choices{dialog.compressionLevel(),
                            dialog.blockSize(),
                            dialog.verify(),
                            dialog.trashSource(),
                            QString(),
                            {},
                            0};
    // On the CHD form the level list holds codecs and the block list hunk sizes, so both move to
    // their own fields: a choice of 4096 arrives as blockSize 0 and chdHunkBytes 4096. The test
    // must be made at compile time, because the other dialogs have no chdCodecs().
    if constexpr (std::is_same_v<Dialog, compressChdDialog>) {
        choices.level = 0;
        choices.blockSize = 0;
        choices.chdCodecs = dialog.chdCodecs();
        choices.chdHunkBytes = dialog.blockSize();
    }
    return startJob(mainWindow, type, dialog.selectedFiles(), choices);
}
} // namespace

// Gives one output for each file in the same order; startJob and clashingOutputs pair the two
// lists by index.
QStringList outputPaths(const QStringList &files, const QString &outDir, const QString &extension)
{
    QStringList outputs;
    for (const QString &file : files)
        outputs << conversionOutputPath(file, outDir, extension);
    return outputs;
}

QStringList clashingOutputs(const QStringList &files, const QStringList &outputs)
{
    QStringList lines;
    // Maps an output to the index of the first source that writes it. Later sources are all
    // reported against that one: a.iso, a.cso and a.chd from one folder, going to ZSO, give two
    // lines that both begin with a.iso.
    QHash<QString, int> firstSource;
    for (int i = 0; i < outputs.size(); ++i) {
        const auto found = firstSource.constFind(outputs.at(i));
        if (found == firstSource.constEnd()) {
            firstSource.insert(outputs.at(i), i);
            continue;
        }
        lines << QStringLiteral("%1, %2 -> %3").arg(files.at(*found), files.at(i), outputs.at(i));
    }
    return lines;
}

QStringList chooseOpenFiles(QWidget *parent, const QString &caption, const QString &filter)
{
    const QString folder = AppSettings::instance()->value(SettingsKeys::lastImageFolder).toString();
    const QStringList files = filesChooser() ? filesChooser()(parent, caption, folder, filter)
                                             : QFileDialog::getOpenFileNames(parent, caption, folder, filter);
    // A cancelled dialog leaves the remembered folder as it was.
    if (!files.isEmpty())
        rememberImageFolder(files.first());
    return files;
}

void rememberImageFolder(const QString &file)
{
    AppSettings::instance()->setValue(SettingsKeys::lastImageFolder, QFileInfo(file).absolutePath());
}

void setFilesChooser(FilesChooser chooser)
{
    filesChooser() = std::move(chooser);
}

// An empty list has three outcomes: the compressions open their dialog with nothing chosen, the
// restores return null silently, and the re-encoding shows a message.
ProgressDialog *convertFiles(QWidget *mainWindow, int jobType, const QStringList &files)
{
    switch (jobType) {
    case ConvertIsoToCso:
        return compressWith<compressDialog>(mainWindow, ConvertIsoToCso, files);
    case ConvertIsoTo7so:
        return compressWith<compress7soDialog>(mainWindow, ConvertIsoTo7so, files);
    case ConvertIsoToZso:
        return compressWith<compressZsoDialog>(mainWindow, ConvertIsoToZso, files);
    case ConvertIsoToChd:
        return compressWith<compressChdDialog>(mainWindow, ConvertIsoToChd, files);
    case ConvertCsoToIso:
    case Convert7soToIso:
    case ConvertZsoToIso:
    case ConvertChdToIso:
        return startJob(mainWindow, JobType(jobType), files);
    case ReencodeChd:
        return reencodeForEmulators(mainWindow, files);
    // jobType is a plain int, so a value that names no conversion can arrive here; it starts
    // nothing.
    default:
        return nullptr;
    }
}

ProgressDialog *reencodeForEmulators(QWidget *mainWindow, const QStringList &files)
{
    // Told here, since startJob would return null for an empty list without a word.
    if (files.isEmpty()) {
        QMessageBox::information(mainWindow, trMain("quindle"), trMain("There is no CHD file to re-encode."));
        return nullptr;
    }
    AppSettings *settings = AppSettings::instance();
    QMessageBox box(QMessageBox::Question, trMain("quindle"),
                    QCoreApplication::translate("quindle", "Re-encode %n CHD file(s) for emulators?", nullptr,
                                                int(files.size())),
                    QMessageBox::NoButton, mainWindow);
    box.setObjectName(QStringLiteral("reencodeBox"));
    box.setInformativeText(
        trMain("Each CHD that plays badly in emulators (laid out as a CD, hunks larger than 2 KiB, or "
               "made as changes to a parent CHD) is written anew with 2048-byte hunks. The new file must "
               "read back to the same content before it takes the old one's place. CHDs that play well "
               "are left as they are."));
    auto *trash = new QCheckBox(trMain("Move the old files to the trash (else they are replaced)"), &box);
    // Ticked until the user has once confirmed with it off.
    trash->setChecked(settings->value(SettingsKeys::reencodeToTrash, true).toBool());
    box.setCheckBox(trash);
    QPushButton *start = box.addButton(trMain("Re-encode"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(start);
    box.exec();
    // Cancel and Escape both leave here, before the trash choice is stored.
    if (box.clickedButton() != start)
        return nullptr;
    settings->setValue(SettingsKeys::reencodeToTrash, trash->isChecked());
    CompressChoices choices;
    // Not a choice here, since the text above promises the check. It also keeps the rule of the
    // dialogs that a source goes to the trash only together with verification.
    choices.verify = true;
    choices.trashSource = trash->isChecked();
    // The codecs last chosen for CHDs; the hunks are always 2048 bytes.
    if (settings->value(SettingsKeys::chdCodecs, 0).toInt() == 1)
        choices.chdCodecs = {ChdCodec::kZstd};
    return startJob(mainWindow, ReencodeChd, files, choices);
}

ProgressDialog *convertIsoToCso(QWidget *mainWindow)
{
    return compressWith<compressDialog>(mainWindow, ConvertIsoToCso);
}

ProgressDialog *convertIsoTo7so(QWidget *mainWindow)
{
    return compressWith<compress7soDialog>(mainWindow, ConvertIsoTo7so);
}

ProgressDialog *convertCsoToIso(QWidget *mainWindow)
{
    // QT_TRANSLATE_NOOP marks the text for Qt's extraction tool, which would not recognise trMain;
    // trMain then looks the same text up at run time. The other restores do likewise.
    const QStringList files =
        chooseOpenFiles(mainWindow, trMain(QT_TRANSLATE_NOOP("quindle", "Choose CSO files to convert")),
                        trMain(QT_TRANSLATE_NOOP("quindle", "CSO Files (*.cso)")));
    // A cancelled choice is an empty list, for which startJob returns null.
    return startJob(mainWindow, ConvertCsoToIso, files);
}

ProgressDialog *convertIsoToZso(QWidget *mainWindow)
{
    return compressWith<compressZsoDialog>(mainWindow, ConvertIsoToZso);
}

ProgressDialog *convertIsoToChd(QWidget *mainWindow)
{
    return compressWith<compressChdDialog>(mainWindow, ConvertIsoToChd);
}

ProgressDialog *convertZsoToIso(QWidget *mainWindow)
{
    const QStringList files =
        chooseOpenFiles(mainWindow, trMain(QT_TRANSLATE_NOOP("quindle", "Choose ZSO files to convert")),
                        trMain(QT_TRANSLATE_NOOP("quindle", "ZSO Files (*.zso)")));
    return startJob(mainWindow, ConvertZsoToIso, files);
}

ProgressDialog *convertChdToIso(QWidget *mainWindow)
{
    const QStringList files =
        chooseOpenFiles(mainWindow, trMain(QT_TRANSLATE_NOOP("quindle", "Choose CHD files to convert")),
                        trMain(QT_TRANSLATE_NOOP("quindle", "CHD Files (*.chd)")));
    return startJob(mainWindow, ConvertChdToIso, files);
}

ProgressDialog *convert7soToIso(QWidget *mainWindow)
{
    const QStringList files =
        chooseOpenFiles(mainWindow, trMain(QT_TRANSLATE_NOOP("quindle", "Choose 7SO files to convert")),
                        trMain(QT_TRANSLATE_NOOP("quindle", "7SO Files (*.7so)")));
    return startJob(mainWindow, Convert7soToIso, files);
}
} // namespace ConversionCommands
