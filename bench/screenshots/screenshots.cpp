// Opens every window of the program on the data of the working folder (quindle.ini,
// userdata.db, data/), as a user would see them, and writes one PNG of each:
//
//   quindle-screenshots OUTDIR SUFFIX [--point-size N] [--iso FILE]...
//
// writes OUTDIR/<window>-SUFFIX.png and prints, per window, its size, how long it took
// to show, and the texts that do not get the room they need. The scale comes from
// QT_SCALE_FACTOR; --point-size sets the program's font. scripts/screenshots prepares
// the working folder and runs this under Xvfb.

#include "textfit.h"

#include "core/collection/collectionfeed.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "gui/app/quindle.h"
#include "gui/app/settingsdialog.h"
#include "gui/collection/qimageviewer.h"
#include "gui/collection/renamedialog.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/collection/umdwidget.h"
#include "gui/collector/catalogueview.h"
#include "gui/collector/duplicatesdialog.h"
#include "gui/containers/compress7sodialog.h"
#include "gui/containers/compressdialog.h"
#include "gui/containers/conversioncommands.h"
#include "gui/jobs/progressdialog.h"
#include "gui/launcher/emulatoreditor.h"
#include "gui/launcher/emulatorspage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace
{

// The shortest time given to a window before its picture is taken. Raising it lengthens the run by
// that much for nearly each picture, and the whole run has to stay below kRunTimeoutMs.
constexpr int kSettleMs = 400;
constexpr int kLoadTimeoutMs = 20000;
constexpr int kRunTimeoutMs = 240000;

struct Options {
    QString outDir;
    QString suffix;
    // Zero keeps the application's default font; main applies only values above zero.
    double pointSize = 0;
    QStringList isos;
};

// Sum over the captured windows, printed once at the end of main.
int g_cutCount = 0;

// Flushes after each line, so that what was reported is already out if the time limit ends the
// process with _Exit, which need not flush the streams.
void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Lets the window lay itself out, paint and take in what background loads send.
void settle(int ms = kSettleMs)
{
    QElapsedTimer timer;
    timer.start();
    // main never calls exec(), so events are handled only while loops such as this one run. The
    // short sleep keeps the wait from using a whole core.
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Handles events until done() holds, and returns false once the time is up. The condition is
// tested first, so one that already holds returns at once without any event being handled.
bool waitFor(const std::function<bool()> &done, int timeoutMs = kLoadTimeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Writes the window's PNG and reports it.
void capture(QWidget *window, const QString &name, const Options &options, const QElapsedTimer &shown)
{
    const QString file = QDir(options.outDir).filePath(name + QLatin1Char('-') + options.suffix + ".png");
    // grab() renders the widget itself instead of copying the screen, so other windows on top do
    // not matter. The pixmap is measured in device pixels: at a scale factor of 2 a window 800
    // wide is reported as 1600 px.
    const QPixmap picture = window->grab();
    if (!picture.save(file, "PNG")) {
        print(QStringLiteral("%1: could not write %2").arg(name, file));
        return;
    }
    // Has to run while the window is still shown, since the check reads the current geometry and
    // skips hidden widgets.
    const QStringList cut = cutTexts(window);
    g_cutCount += int(cut.size());
    // The clock is read while this line is put together, so the time includes settling, the grab,
    // the saving and the text check. For a window shown by captureWindow it is therefore never
    // below 400 ms.
    print(QStringLiteral("%1: %2x%3 px, shown in %4 ms%5")
              .arg(name)
              .arg(picture.width())
              .arg(picture.height())
              .arg(shown.elapsed())
              .arg(cut.isEmpty() ? QString() : QStringLiteral(", %1 cut:").arg(cut.size())));
    for (const QString &line : cut)
        print(QStringLiteral("    ") + line);
}

// Shows a window of its own, captures it and closes it.
void captureWindow(QWidget *window, const QString &name, const Options &options,
                   const std::function<void()> &prepare = {})
{
    QElapsedTimer shown;
    shown.start();
    // show() rather than exec(), so control stays here even for a dialog. The caller owns the
    // window; it is closed but not deleted.
    window->show();
    settle();
    // prepare runs after the first settling because it may click buttons or switch pages, which
    // wants a window that is laid out. The second settling takes in what it changed.
    if (prepare) {
        prepare();
        settle();
    }
    capture(window, name, options, shown);
    window->close();
}

// Picks the table or tree with the largest area, or null if the page has neither. A view of
// 600x400 (240000) wins over one of 300x500 (150000). The sizes mean something only once the page
// has been shown and laid out.
QAbstractItemView *mainList(QWidget *page)
{
    QAbstractItemView *best = nullptr;
    for (QAbstractItemView *view : page->findChildren<QAbstractItemView *>()) {
        // Headers and the popup lists of combo boxes are item views as well; the two casts leave
        // them out.
        if (!qobject_cast<QTableView *>(view) && !qobject_cast<QTreeView *>(view))
            continue;
        if (!best || view->width() * view->height() > best->width() * best->height())
            best = view;
    }
    return best;
}

// Gives the page's part of the file name. Four pages are known by their object name, so their
// pictures keep the same name when the tab's text changes; the others are named after that text.
QString pageName(QWidget *page, const QString &tabText)
{
    const QString object = page->objectName();
    if (object == QLatin1String("umdWidget"))
        return QStringLiteral("umd");
    if (object == QLatin1String("savesWidget"))
        return QStringLiteral("saves");
    if (object == QLatin1String("applicationWidget"))
        return QStringLiteral("applications");
    if (object == QLatin1String("fileBrowserWidget"))
        return QStringLiteral("demos");
    QString name = tabText.toLower();
    // Each run of other characters becomes one hyphen, also at the ends: "Save States (2)" gives
    // "save-states-2-".
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return name;
}

// Each tab with its first row selected, so that the details beside the list are filled.
void captureTabs(quindle &window, const Options &options)
{
    auto *tabs = window.findChild<QTabWidget *>();
    if (!tabs) {
        print(QStringLiteral("main window: no tabs found"));
        return;
    }
    for (int index = 0; index < tabs->count(); ++index) {
        QElapsedTimer shown;
        shown.start();
        tabs->setCurrentIndex(index);
        QWidget *page = tabs->widget(index);
        // Lets the page appear first, because mainList compares the sizes that the layout gives
        // out.
        settle(100);
        // A memory-stick tab shows the local folder (remembered from quindle.ini, else chosen here).
        if (auto *sources = page->findChild<QComboBox *>(QStringLiteral("sourceselectCombo"))) {
            const int local = sources->findText(QStringLiteral("Local folder"));
            // Only the first entry is replaced, so a source that was already chosen stays.
            // findText returns -1 when there is no such entry, and the test for local > 0 covers
            // that too.
            if (sources->currentIndex() == 0 && local > 0)
                sources->setCurrentIndex(local);
        }
        if (QAbstractItemView *list = mainList(page)) {
            // The result is not used: a list that stays empty costs the full 20 seconds and is
            // then captured without a selection. That is why the row count is tested again below.
            waitFor([list] { return list->model() && list->model()->rowCount() > 0; });
            if (list->model() && list->model()->rowCount() > 0)
                list->selectionModel()->setCurrentIndex(list->model()->index(0, 0),
                                                        QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        }
        settle();
        // Captures the main window as a whole, with the tab bar and status bar around the page.
        capture(&window, QStringLiteral("main-") + pageName(page, tabs->tabText(index)), options, shown);
    }
}

QStringList viewerImages()
{
    QStringList images;
    QDirIterator it(QStringLiteral("data/screenshots"), {QStringLiteral("*.png"), QStringLiteral("*.jpg")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        images << it.next();
    // A directory is read in no defined order. Sorting makes the viewer open the same picture, the
    // first by path, on each run.
    images.sort();
    return images;
}

// Message boxes and file dialogs nobody asked for would block the run: each is
// captured, reported and closed.
void watchForModals(const Options &options)
{
    // The timer belongs to the application. Its lambda keeps a reference to options, so the
    // caller's object has to live for as long as events are handled.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [&options] {
        static int seen = 0;
        // A modal dialog runs an event loop of its own inside the call that opened it. The timer
        // still fires there, and reject() ends that loop so the blocked call can return.
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            QElapsedTimer shown;
            shown.start();
            print(QStringLiteral("unexpected message: %1").arg(box->text()));
            // The counter is static, so boxes are numbered through the run as message-1, message-2
            // and so on, and a later one does not overwrite an earlier picture.
            capture(box, QStringLiteral("message-%1").arg(++seen), options, shown);
            box->reject();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            print(QStringLiteral("unexpected file dialog: %1").arg(dialog->windowTitle()));
            dialog->reject();
        }
    });
    timer->start(200);
}

// Accepts options and positional arguments in any order and returns false when the usage text
// should be shown. The strings of options are written only after exactly two positional arguments
// were found.
bool parse(const QStringList &arguments, Options *options)
{
    QStringList positional;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // An option that comes last without its value fails this test and ends in the "--" branch,
        // which rejects the command line. A value that is no number becomes 0, which leaves the
        // font alone.
        if (argument == QLatin1String("--point-size") && i + 1 < arguments.size())
            options->pointSize = arguments.at(++i).toDouble();
        else if (argument == QLatin1String("--iso") && i + 1 < arguments.size())
            options->isos << QFileInfo(arguments.at(++i)).absoluteFilePath();
        else if (argument.startsWith(QLatin1String("--")))
            return false;
        else
            positional << argument;
    }
    if (positional.size() != 2)
        return false;
    options->outDir = positional.at(0);
    options->suffix = positional.at(1);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Options options;
    // app.arguments() is used rather than argv because QApplication takes out the options that are
    // meant for Qt itself.
    if (!parse(app.arguments(), &options)) {
        std::fputs("usage: quindle-screenshots OUTDIR SUFFIX [--point-size N] [--iso FILE]...\n", stderr);
        return 2;
    }
    if (!QDir().mkpath(options.outDir)) {
        std::fprintf(stderr, "quindle-screenshots: cannot create %s\n", qPrintable(options.outDir));
        return 1;
    }
    // Must come before the first window is built, so that all sizes are worked out with this font.
    if (options.pointSize > 0) {
        QFont font = QApplication::font();
        font.setPointSizeF(options.pointSize);
        QApplication::setFont(font);
    }
    // Ends a run that is stuck while events are still handled, for example in a dialog that
    // watchForModals does not know. _Exit leaves without running destructors, which could block in
    // their turn.
    QTimer::singleShot(kRunTimeoutMs, [] {
        std::fputs("quindle-screenshots: gave up after four minutes\n", stderr);
        std::_Exit(1);
    });
    watchForModals(options);
    // Answers a request for files with the --iso list, whatever parent and texts are passed. It
    // has to be in place before the choose buttons of the two compress dialogs are clicked below.
    ConversionCommands::setFilesChooser(
        [&options](QWidget *, const QString &, const QString &, const QString &) { return options.isos; });

    int status = 0;
    {
        QElapsedTimer started;
        started.start();
        quindle window;
        window.setWindowTitle(QStringLiteral("quindle v1.00"));

        // The collection shows at once; the rescan runs in the background with its
        // progress in the status bar.
        window.show();
        auto *umd = window.findChild<umdWidget *>();
        // Waits for both: the widget no longer busy and at least one row. After 20 seconds the run
        // goes on with a note, so the remaining windows are still captured.
        if (!umd || !waitFor([umd] { return !umd->isBusy() && umd->model()->rowCount() > 0; }))
            print(QStringLiteral("main-umd: the collection did not show"));
        captureTabs(window, options);
        if (umd) {
            auto *tabs = window.findChild<QTabWidget *>();
            // captureTabs leaves the last tab in front, so the collection has to be brought back
            // for the next pictures.
            tabs->setCurrentWidget(umd);
            // The status bar as a rescan shows it halfway (reported as the scan reports it).
            QElapsedTimer shown;
            shown.start();
            // No scan is running here; the signals are emitted by hand. 9 of 18 images and 700 of
            // 1400 MiB both stand for half. scanFinished below ends the state again, or the
            // progress would show in the following pictures.
            emit umd->scanStarted();
            emit umd->scanProgress(9, 18, qint64(700) << 20, qint64(1400) << 20);
            settle();
            capture(&window, QStringLiteral("main-umd-rescan"), options, shown);
            emit umd->scanFinished(true);
            // The row menu, as a right-click on the first row opens it.
            if (QAbstractItemView *list = mainList(umd)) {
                shown.restart();
                // Armed before the menu is asked for, because a menu opened with exec() would
                // block the call below until it closes; the shot then fires in the menu's own
                // event loop. If no menu opens, it fires in the next settle(), still inside this
                // block, where shown is alive.
                QTimer::singleShot(300, [&options, &shown] {
                    if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                        capture(menu, QStringLiteral("menu-umd-row"), options, shown);
                        menu->close();
                    } else {
                        print(QStringLiteral("menu-umd-row: no menu opened"));
                    }
                });
                // The centre of the first row's cell in column 1, in the coordinates of the view's
                // viewport, which is what this signal carries for a scroll area.
                const QPoint at = list->visualRect(list->model()->index(0, 1)).center();
                // Sender and receiver share a thread, so the signal is delivered directly and this
                // returns after its handlers have finished.
                QMetaObject::invokeMethod(list, "customContextMenuRequested", Q_ARG(QPoint, at));
            }
            // A folder whose drive is unplugged: its images stay, greyed and marked offline.
            shown.restart();
            const QStringList folders = umd->feed()->folders();
            // Sends the feed the result of a folder check that did not take place. Nothing on disk
            // changes, so the canonical path can still be resolved for a folder that is reported
            // as unreachable.
            const auto report = [umd](const QString &folder, bool reachable) {
                UmdScan::FolderState state;
                state.folder = folder;
                state.canonical = QFileInfo(folder).canonicalFilePath();
                state.reachable = reachable;
                emit umd->feed()->folderChecked(state);
            };
            for (const QString &folder : folders)
                report(folder, false);
            settle();
            capture(&window, QStringLiteral("main-umd-offline"), options, shown);
            // Reports the folders as reachable again, so that the grid below is not captured in
            // the offline state.
            for (const QString &folder : folders)
                report(folder, true);
            // The grid of covers.
            shown.restart();
            umd->setGridShown(true);
            // Longer than the usual settling, to leave more time for the covers.
            settle(600);
            capture(&window, QStringLiteral("main-umd-grid"), options, shown);
            umd->setGridShown(false);
        }


        settingsdialog settings(&window);
        captureWindow(&settings, QStringLiteral("settings"), options);

        // Settings → Emulators with the first entry's command shown, and its editor.
        settingsdialog emulators(&window);
        captureWindow(&emulators, QStringLiteral("settings-emulators"), options, [&emulators] {
            emulators.showPage(settingsdialog::Page::Emulators);
            EmulatorsPage *page = emulators.emulatorsPage();
            page->setCurrentRow(0);
            page->testEntry();
        });
        // Without an entry there is nothing to edit, and this picture is left out.
        if (!emulators.emulatorsPage()->list().entries.isEmpty()) {
            EmulatorEntryDialog editor(emulators.emulatorsPage()->list().entries.first(), &window);
            captureWindow(&editor, QStringLiteral("emulator-editor"), options);
        }

        compressDialog toCso(&window);
        compress7soDialog to7so(&window);
        for (auto [dialog, name] : {std::pair<QDialog *, const char *>{&toCso, "compress-iso-cso"},
                                    std::pair<QDialog *, const char *>{&to7so, "compress-iso-7so"}}) {
            // The click goes through prepare, so it comes after the dialog has been shown, and the
            // picture is taken with the chosen files in it. Without a button of that name the
            // dialog is captured as it opened.
            captureWindow(dialog, QString::fromLatin1(name), options, [dialog] {
                if (auto *choose = dialog->findChild<QPushButton *>(QStringLiteral("pushButtonFile")))
                    choose->click();
            });
        }

        renamedialog rename(umd ? umd->images() : QList<CollectionImages::Image>(), &window);
        captureWindow(&rename, QStringLiteral("rename"), options);

        // The collector's views on the demo collection: what it misses of the catalogue
        // (once listed) and the duplicates it would clear.
        const auto *model = window.findChild<umdTableModel *>();
        // Without a model the catalogue and the duplicates dialog are still captured, on an empty
        // collection.
        const QList<CollectionImages::Image> collection =
            model ? model->images() : QList<CollectionImages::Image>();
        CatalogueDialog catalogue(Locations::current().catalogueFile(), collection, &window);
        // Waits until the listing has finished. If that takes more than 20 seconds the dialog is
        // captured as it stands.
        captureWindow(&catalogue, QStringLiteral("catalogue-missing"), options,
                      [&catalogue] { waitFor([&catalogue] { return !catalogue.view()->isListing(); }); });
        DuplicatesDialog duplicates(collection, &window);
        captureWindow(&duplicates, QStringLiteral("duplicates"), options);

        const QStringList images = viewerImages();
        if (images.isEmpty()) {
            print(QStringLiteral("viewer: no pictures under data/screenshots"));
            // Missing pictures make the run fail at the end, but the windows are all still closed
            // in order. Cut texts are only counted and do not change the exit status.
            status = 1;
        } else {
            qImageViewer viewer(images, 0, &window);
            captureWindow(&viewer, QStringLiteral("viewer"), options);
        }
        window.close();
    }
    // The block above has ended, so the main window and the dialogs that may use the databases are
    // destroyed by now.
    closeDatabases();
    print(QStringLiteral("%1 cut or internal text(s) found").arg(g_cutCount));
    return status;
}
