// The compression dialogs and the four menu commands.
#include "imagefixtures.h"

#include "core/containers/chdformat.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/jobs/workerthread.h"
#include "core/settings/settings.h"
#include "gui/common/appsettings.h"
#include "gui/containers/compress7sodialog.h"
#include "gui/containers/compresschddialog.h"
#include "gui/containers/compressdialog.h"
#include "gui/containers/compresszsodialog.h"
#include "gui/containers/conversioncommands.h"
#include "gui/jobs/progressdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "modalcloser.h"

namespace
{
struct ChooserCalls {
    QStringList captions;
    QStringList folders;
    QStringList filters;
};

// Answers the file dialogs with the queued lists, one per call.
ChooserCalls *scriptChooser(QList<QStringList> answers)
{
    // One static record serves all calls and is cleared by each, so a pointer from an earlier call
    // shows only what was asked since the latest one. A test that wants to check captions or
    // folders must do so before it scripts the next answers.
    static ChooserCalls calls;
    calls = ChooserCalls();
    // The callback may be copied when it is stored. Sharing the queue through a pointer makes
    // every copy take from the same list, and lets the lambda change it without being mutable.
    auto queue = std::make_shared<QList<QStringList>>(std::move(answers));
    ConversionCommands::setFilesChooser(
        [queue](QWidget *, const QString &caption, const QString &folder, const QString &filter) {
            calls.captions << caption;
            calls.folders << folder;
            calls.filters << filter;
            // A used-up queue answers with an empty list, which is also what the tests queue to
            // stand for a cancelled file dialog.
            return queue->isEmpty() ? QStringList() : queue->takeFirst();
        });
    return &calls;
}

// Picks the object name at compile time, since the CSO form names its level box differently from
// the 7SO form. The word "template" is needed because the type of d is a template parameter.
template <typename Dialog> QComboBox *levelCombo(Dialog &d)
{
    return d.template findChild<QComboBox *>(
        std::is_same<Dialog, compressDialog>::value ? "comboBoxCompression" : "comboCompression");
}

// Drives the next modal dialog: press Browse `browses` times, then Ok.
void whenModalOpens(int browses, const std::function<void(QDialog *)> &before = {})
{
    // Must be set up before the command that opens the dialog: the command blocks in the dialog's
    // own event loop, and that loop is what fires this timer. The captures are copies because
    // whenModalOpens() has returned long before the lambda runs.
    QTimer::singleShot(0, [=] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // Changes to the form come before Browse and Ok, so they are in place when the dialog is
        // accepted.
        if (before)
            before(dialog);
        for (int i = 0; i < browses; ++i)
            QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonFile"), Qt::LeftButton);
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
}

QList<ProgressDialog *> progressDialogs(QWidget *window)
{
    return window->findChildren<ProgressDialog *>();
}

// Waits in an event loop, for up to 60 seconds, so that signals from the worker can be delivered.
// A job that has already finished skips the wait, because a signal sent earlier would not come a
// second time. A timeout marks the running test as failed.
void waitForJob(ProgressDialog *dialog)
{
    QSignalSpy done(dialog, &ProgressDialog::finished);
    if (!dialog->worker()->isFinished())
        QVERIFY(done.wait(60000));
}

// The compression dialogs by name: "cso", "7so", "zso", "chd".
std::unique_ptr<CompressDialogBase> openDialog(const QString &kind)
{
    // Any name other than "7so", "zso" or "chd" gives the CSO form. The dialog has no parent, so
    // the returned pointer is its only owner.
    if (kind == QLatin1String("7so"))
        return std::make_unique<compress7soDialog>();
    if (kind == QLatin1String("zso"))
        return std::make_unique<compressZsoDialog>();
    if (kind == QLatin1String("chd"))
        return std::make_unique<compressChdDialog>();
    return std::make_unique<compressDialog>();
}

// The counterpart of levelCombo() for a kind known only at run time. For the CHD form it names the
// codec list, which is why the round-trip rows can use one "level" column for all kinds.
const char *levelComboName(const QString &kind)
{
    if (kind == QLatin1String("cso"))
        return "comboBoxCompression";
    return kind == QLatin1String("chd") ? "comboCodecs" : "comboCompression";
}

ImageDescription described(const QString &path)
{
    ImageDescription description;
    // The core takes paths as std::string, so encodeName() turns the Qt path into the bytes the
    // file system uses.
    describeImageFile(QFile::encodeName(path).toStdString(), &description);
    return description;
}

// A CHD of `iso` with hunks that emulators play badly.
void writeLargeHunkChd(const QString &iso, const QString &chd)
{
    ImageConverter::ConvertOptions options;
    options.chdHunkBytes = 8192;
    std::string error;
    // Calls the converter directly, without a dialog or a worker thread, so the caller can read
    // the CHD as soon as this returns. A failure ends the whole test program, since the re-encode
    // test has nothing to work on without this file.
    if (!ImageConverter::compressFile(QFile::encodeName(iso).toStdString(),
                                      QFile::encodeName(chd).toStdString(), ContainerFormat::Chd, 0, options,
                                      &error))
        qFatal("cannot write the CHD: %s", error.c_str());
}
} // namespace

// QTest calls init() and cleanup() around each test function, and around each row where there is a
// data table, so no row sees choices that another one accepted. Modal dialogs are answered by
// timers set up beforehand, and file dialogs by scriptChooser(). Commands return while their job
// still runs, so a test must call waitForJob() before it looks at the output.
class CompressDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void levelRules_data();
    void levelRules();
    void blockSizeIsRemembered();
    void levelIsRemembered_data();
    void levelIsRemembered();
    void trashNeedsVerify();
    void browseReplacesTheChoice();
    void chooserOpensInTheLastFolder();
    void imagesCanBeDropped_data();
    void imagesCanBeDropped();
    void noTextIsCut_data();
    void noTextIsCut();
    void localeChangeKeepsLevel();
    void okWithoutFilesSaysSo_data();
    void okWithoutFilesSaysSo();
    void compressCommandRunsAJob_data();
    void compressCommandRunsAJob();
    void restoreCommandRunsAJob();
    void recompressInPlaceWithChoices();
    void outputsGoBesideTheirSources();
    void zsoAndChdChoices();
    void zsoAndChdRoundTrip_data();
    void zsoAndChdRoundTrip();
    void reencodeAsksThenRuns();

private:
    // Lives from init() to cleanup(). Destroying it deletes the folder together with the settings
    // file inside.
    std::unique_ptr<QTemporaryDir> m_settingsDir;
};

// Each test has a "quindle.ini" of its own: the dialogs remember choices.
void CompressDialogTest::init()
{
    m_settingsDir = std::make_unique<QTemporaryDir>();
    AppSettings::resetInstance(m_settingsDir->filePath(QStringLiteral("quindle.ini")));
}

void CompressDialogTest::cleanup()
{
    ConversionCommands::setFilesChooser({});
    // The settings move to another file before the folder is deleted; in the other order they
    // would for a moment belong to a file whose folder is gone.
    AppSettings::resetInstance(QStringLiteral("quindle.ini"));
    m_settingsDir.reset();
}

void CompressDialogTest::levelRules_data()
{
    QTest::addColumn<bool>("sevenSo");
    QTest::addColumn<int>("index"); // -1: as the dialog opens
    QTest::addColumn<bool>("extreme");
    QTest::addColumn<quint32>("level");
    QTest::newRow("cso default") << false << -1 << false << 9u;
    QTest::newRow("cso 0") << false << 0 << false << 0u;
    QTest::newRow("cso 4") << false << 4 << false << 4u;
    QTest::newRow("cso 10") << false << 10 << false << 10u;
    QTest::newRow("cso 12") << false << 12 << false << 12u;
    QTest::newRow("cso 13, the smallest") << false << 13 << false << 13u;
    // The 7SO form reports its extreme box in bit 31, above the level: 0x80000000 | 9 =
    // 0x80000009. With the box cleared, level 6 stays a bare 6. The CSO rows have no such box, so
    // their "extreme" column is not used.
    QTest::newRow("7so default") << true << -1 << true << 0x80000009u;
    QTest::newRow("7so 0 extreme") << true << 0 << true << 0x80000000u;
    QTest::newRow("7so 6 plain") << true << 6 << false << 6u;
}

void CompressDialogTest::levelRules()
{
    QFETCH(bool, sevenSo);
    QFETCH(int, index);
    QFETCH(bool, extreme);
    QFETCH(quint32, level);
    if (sevenSo) {
        compress7soDialog d;
        QCOMPARE(levelCombo(d)->currentText(), QStringLiteral("9"));
        QVERIFY(d.findChild<QCheckBox *>("extremeCheckBox")->isChecked());
        // An index of -1 leaves the list alone, so that the row checks the level the dialog opens
        // with.
        if (index >= 0)
            levelCombo(d)->setCurrentIndex(index);
        d.findChild<QCheckBox *>("extremeCheckBox")->setChecked(extreme);
        // compressionLevel() returns an int, which is negative once bit 31 is set; the cast lets
        // it be compared with the unsigned value in the table.
        QCOMPARE(quint32(d.compressionLevel()), level);
        QCOMPARE(levelCombo(d)->count(), 10);
        QCOMPARE(d.blockSize(), 0u);
    } else {
        compressDialog d;
        // Fourteen entries for the levels 0 to 13, so the row index is the level itself.
        QCOMPARE(levelCombo(d)->count(), 14);
        QVERIFY(levelCombo(d)->currentText().startsWith(QStringLiteral("9 ")));
        // The stronger levels say who reads them and what they cost.
        for (int i = 10; i <= 13; ++i)
            QVERIFY(levelCombo(d)->itemText(i).startsWith(QString::number(i)) &&
                    levelCombo(d)->itemText(i).contains("emulators") &&
                    levelCombo(d)->itemText(i).contains("the time of 9"));
        if (index >= 0)
            levelCombo(d)->setCurrentIndex(index);
        QCOMPARE(quint32(d.compressionLevel()), level);
    }
}

void CompressDialogTest::blockSizeIsRemembered()
{
    {
        compressDialog d;
        auto *sizes = d.findChild<QComboBox *>("comboBlockSize");
        QCOMPARE(sizes->count(), 6);
        QCOMPARE(sizes->currentText(), QStringLiteral("2 KiB — every reader, PSP hardware"));
        QCOMPARE(d.blockSize(), 2048u);
        QCOMPARE(sizes->itemText(3), QStringLiteral("16 KiB — emulators, smaller"));
        // Each row doubles the size before it, starting at 2048: row 3 is 2048 << 3 = 16384.
        sizes->setCurrentIndex(3);
        QCOMPARE(d.blockSize(), 16384u);
        d.findChild<QCheckBox *>("checkBoxVerify")->setChecked(true);
        // Ok refuses an empty choice and opens a message box instead, so a file must be set before
        // Ok can accept and store the choices. The path need not exist, because the dialog by
        // itself starts no job.
        d.setSelectedFiles({"/g/a.iso"});
        d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    QCOMPARE(AppSettings::instance()->value(SettingsKeys::csoBlockSize).toUInt(), 16384u);
    compressDialog again;
    QCOMPARE(again.blockSize(), 16384u);
    QVERIFY(again.verify());
    {
        // Cancel keeps what was remembered.
        compressDialog d;
        d.findChild<QComboBox *>("comboBlockSize")->setCurrentIndex(5);
        d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    }
    // A fresh dialog reads the stored size again. It still finds 16384 from the accepted dialog,
    // not the last row that was picked before Cancel.
    QCOMPARE(compressDialog().blockSize(), 16384u);
}

void CompressDialogTest::levelIsRemembered_data()
{
    QTest::addColumn<bool>("sevenSo");
    QTest::newRow("cso") << false;
    QTest::newRow("7so") << true;
}

// Each dialog opens on the level last accepted with it; Cancel keeps what was remembered.
void CompressDialogTest::levelIsRemembered()
{
    QFETCH(bool, sevenSo);
    // Each call makes a new dialog, which is what shows that a level came out of the settings and
    // not out of a form that was still alive.
    const auto open = [sevenSo]() -> std::unique_ptr<CompressDialogBase> {
        if (sevenSo)
            return std::make_unique<compress7soDialog>();
        return std::make_unique<compressDialog>();
    };
    const auto levels = [sevenSo](CompressDialogBase *d) {
        return d->findChild<QComboBox *>(sevenSo ? "comboCompression" : "comboBoxCompression");
    };
    const auto press = [](CompressDialogBase *d, QDialogButtonBox::StandardButton button) {
        d->findChild<QDialogButtonBox *>("buttonBox")->button(button)->click();
    };
    {
        auto d = open();
        QCOMPARE(levels(d.get())->currentIndex(), 9);
        levels(d.get())->setCurrentIndex(4);
        d->setSelectedFiles({"/g/a.iso"});
        press(d.get(), QDialogButtonBox::Ok);
    }
    {
        auto d = open();
        QCOMPARE(levels(d.get())->currentIndex(), 4);
        // The mask drops the extreme bit of the 7SO form, so one check serves both rows:
        // 0x80000004 & 0xFF is 4, as is the plain CSO level.
        QCOMPARE(d->compressionLevel() & 0xFF, 4);
        levels(d.get())->setCurrentIndex(1);
        press(d.get(), QDialogButtonBox::Cancel);
    }
    // The unnamed dialog lives until the end of this comparison, so the pointer to its combo box
    // stays valid while it is read.
    QCOMPARE(levels(open().get())->currentIndex(), 4);
    // The other dialog keeps its own.
    std::unique_ptr<CompressDialogBase> other;
    // This row has accepted level 4 in one form only. The other form must still open on its
    // default of 9, which it would not do if both stored their level under one key.
    if (sevenSo)
        other = std::make_unique<compressDialog>();
    else
        other = std::make_unique<compress7soDialog>();
    QCOMPARE(
        other->findChild<QComboBox *>(sevenSo ? "comboBoxCompression" : "comboCompression")->currentIndex(),
        9);
}

void CompressDialogTest::trashNeedsVerify()
{
    compress7soDialog d;
    auto *verify = d.findChild<QCheckBox *>("checkBoxVerify");
    auto *trash = d.findChild<QCheckBox *>("checkBoxTrashSource");
    QCOMPARE(trash->text(), QStringLiteral("Move the source to the trash once verified"));
    QVERIFY(!verify->isChecked());
    QVERIFY(!trash->isEnabled());
    verify->setChecked(true);
    QVERIFY(trash->isEnabled());
    trash->setChecked(true);
    QVERIFY(d.trashSource());
    // Clearing verify has to clear the trash choice too, not just grey it out. A tick left behind
    // would still be reported by trashSource(), and the source could then be thrown away without
    // having been verified.
    verify->setChecked(false);
    QVERIFY(!trash->isEnabled() && !trash->isChecked());
    QVERIFY(!d.trashSource());
}

void CompressDialogTest::browseReplacesTheChoice()
{
    ChooserCalls *calls = scriptChooser({{"/a/x.iso", "/a/y.iso", "/a/z.iso"}, {}});
    compressDialog d;
    auto *label = d.findChild<QLabel *>("labelFileSelected");
    QTest::mouseClick(d.findChild<QPushButton *>("pushButtonFile"), Qt::LeftButton);
    QCOMPARE(label->text(), QStringLiteral("3 file(s) selected"));
    QCOMPARE(d.selectedFiles().size(), 3);
    // This press gets the empty answer. It empties the list instead of keeping the three earlier
    // files, because every answer from the file dialog replaces the choice as a whole.
    QTest::mouseClick(d.findChild<QPushButton *>("pushButtonFile"), Qt::LeftButton);
    QCOMPARE(label->text(), QStringLiteral("0 file(s) selected"));
    QVERIFY(d.selectedFiles().isEmpty());
    QCOMPARE(calls->captions.first(), QStringLiteral("Choose images to convert"));
    QCOMPARE(calls->filters.first(),
             QStringLiteral("Disc images (*.iso *.cso *.zso *.7so *.chd);;ISO Files (*.iso)"));
}

void CompressDialogTest::chooserOpensInTheLastFolder()
{
    ChooserCalls *calls = scriptChooser({{"/games/psp/a.iso"}, {}, {"/other/b.cso"}});
    compressDialog d;
    auto *browse = d.findChild<QPushButton *>("pushButtonFile");
    QTest::mouseClick(browse, Qt::LeftButton);
    QTest::mouseClick(browse, Qt::LeftButton); // cancelled: the folder stays
    QWidget window;
    ConversionCommands::convertCsoToIso(&window); // the restore commands share it
    QTest::mouseClick(browse, Qt::LeftButton);
    // The first press has no folder yet, as init() gave it fresh settings. The second opens in
    // /games/psp and is cancelled. The restore command opens there as well and takes /other/b.cso,
    // which moves the remembered folder on, so the last press opens in /other even though it gets
    // no file.
    QCOMPARE(calls->folders, QStringList({"", "/games/psp", "/games/psp", "/other"}));
    QCOMPARE(AppSettings::instance()->value(SettingsKeys::lastImageFolder).toString(),
             QStringLiteral("/other"));
    // A job started for /other/b.cso must end before the window goes out of scope, because the
    // window owns the progress dialog.
    for (ProgressDialog *dialog : progressDialogs(&window))
        waitForJob(dialog);
}

void CompressDialogTest::imagesCanBeDropped_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("taken");
    // The mixed-case endings .CSO and .Chd check that the case of the extension does not matter,
    // and that the paths are kept as they were spelled.
    QTest::newRow("images") << QStringList{"/g/a.iso", "/g/b.CSO", "/g/c.7so", "/g/d.zso", "/g/e.Chd"}
                            << QStringList{"/g/a.iso", "/g/b.CSO", "/g/c.7so", "/g/d.zso", "/g/e.Chd"};
    QTest::newRow("others left out") << QStringList{"/g/a.iso", "/g/notes.txt"} << QStringList{"/g/a.iso"};
    QTest::newRow("nothing to take") << QStringList{"/g/notes.txt"} << QStringList();
}

void CompressDialogTest::imagesCanBeDropped()
{
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, taken);
    compressDialog d;
    QVERIFY(d.acceptDrops());
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &file : dropped)
        urls << QUrl::fromLocalFile(file);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The events are sent straight to the dialog, in the order in which a real drag would bring
    // them, so no mouse or window system takes part.
    QApplication::sendEvent(&d, &enter);
    // One usable file is enough for the drag to be accepted; the unusable ones are sorted out at
    // the drop. With only notes.txt the drag is refused, and the drop that follows anyway must
    // leave the list empty.
    QCOMPARE(enter.isAccepted(), !taken.isEmpty());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &drop);
    QCOMPARE(d.selectedFiles(), taken);
    if (!taken.isEmpty()) {
        QCOMPARE(d.findChild<QLabel *>("labelFileSelected")->text(),
                 QStringLiteral("%1 file(s) selected").arg(taken.size()));
        QCOMPARE(AppSettings::instance()->value(SettingsKeys::lastImageFolder).toString(),
                 QStringLiteral("/g"));
    }
}

void CompressDialogTest::noTextIsCut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("scale");
    for (const char *kind : {"cso", "7so", "zso", "chd"}) {
        // addRow() formats like printf, so the doubled percent sign prints as one: "cso 100%".
        // Four kinds at two font scales make eight rows.
        QTest::addRow("%s 100%%", kind) << QString::fromLatin1(kind) << 1.0;
        QTest::addRow("%s 150%%", kind) << QString::fromLatin1(kind) << 1.5;
    }
}

// Every label, box and button gets the room its text needs, also with a larger
// font and once files are chosen.
void CompressDialogTest::noTextIsCut()
{
    QFETCH(QString, kind);
    QFETCH(double, scale);
    scriptChooser({{"/a/x.iso", "/a/y.iso"}});
    std::unique_ptr<CompressDialogBase> d = openDialog(kind);
    // The CHD form with its warning in view.
    if (auto *hunks = d->findChild<QComboBox *>("comboHunkSize"))
        hunks->setCurrentIndex(1);
    QFont font = d->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    d->setFont(font);
    d->show();
    // Sizes are final only after the window has been shown and laid out, so nothing is measured
    // before that.
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    QTest::mouseClick(d->findChild<QPushButton *>("pushButtonFile"), Qt::LeftButton);
    // Choosing files changes the text of the label. The layout reacts to that through posted
    // events, which must be handled before the widths are compared.
    QApplication::processEvents();
    for (QWidget *w : d->findChildren<QWidget *>()) {
        const bool hasText =
            qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w);
        // Hidden widgets, such as parts of a form that are not in use, are never laid out, so
        // their size says nothing.
        if (!hasText || !w->isVisible())
            continue;
        auto *label = qobject_cast<QLabel *>(w);
        // A label with word wrap may be narrower than its preferred width and go on in another
        // line, so it is held to its minimum width. Other widgets have to show their text in one
        // piece and need the full size hint.
        const int needed =
            label && label->wordWrap() ? label->minimumSizeHint().width() : w->sizeHint().width();
        QVERIFY2(w->width() >= needed,
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(w->objectName()).arg(w->width()).arg(needed)));
        QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(w->objectName()));
        // ...and lies inside the window, not clipped at its edge.
        const QRect inDialog(w->mapTo(d.get(), QPoint(0, 0)), w->size());
        // The position was mapped to the dialog because a widget's own geometry is relative to its
        // parent, which may be a nested container.
        QVERIFY2(d->rect().contains(inDialog), qPrintable(w->objectName()));
    }
    // The level list shows all of its levels, 0 to the last.
    auto *levels = d->findChild<QComboBox *>(levelComboName(kind));
    QVERIFY(levels->maxVisibleItems() >= levels->count());
}

void CompressDialogTest::localeChangeKeepsLevel()
{
    compress7soDialog d;
    levelCombo(d)->setCurrentIndex(3);
    QEvent change(QEvent::LocaleChange);
    // sendEvent() returns only after the dialog has handled the event. Whatever the handler does
    // to the list, it must end with ten entries, not twenty, and with row 3 still selected. The
    // extreme box is still ticked from the start, which gives 0x80000003.
    QApplication::sendEvent(&d, &change);
    QCOMPARE(levelCombo(d)->count(), 10);
    QCOMPARE(levelCombo(d)->currentText(), QStringLiteral("3"));
    QCOMPARE(d.compressionLevel(), int(0x80000003u));
}

void CompressDialogTest::okWithoutFilesSaysSo_data()
{
    QTest::addColumn<bool>("sevenSo");
    QTest::addColumn<int>("browses");
    QTest::newRow("cso, never browsed") << false << 0;
    QTest::newRow("cso, choice cancelled") << false << 2; // a choice, then a cancelled dialog
    QTest::newRow("7so, never browsed") << true << 0;
}

// Ok with nothing chosen says so and leaves the dialog open; nothing starts.
void CompressDialogTest::okWithoutFilesSaysSo()
{
    QFETCH(bool, sevenSo);
    QFETCH(int, browses);
    // Only the "choice cancelled" row uses these answers: its first press chooses a file and its
    // second returns nothing, so the list is empty again when Ok is pressed.
    scriptChooser({{"/nowhere/a.iso"}, {}});
    QWidget window;
    int visits = 0;
    QList<SeenBox> boxes;
    ModalCloser closer;
    closer.onOtherDialog([&](QDialog *dialog) {
        // The first visit presses Ok, and a second visit can only happen if the dialog stayed
        // open. Rejecting it then lets the command return; otherwise it would go on waiting for
        // the dialog.
        if (visits++ > 0) {
            dialog->reject(); // still open after Ok
            return;
        }
        for (int i = 0; i < browses; ++i)
            QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonFile"), Qt::LeftButton);
        // A timer does not fire again inside its own handler: another one answers what Ok opens.
        ModalCloser inner;
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        // The inner closer ends with this lambda, so what it saw is copied out for the checks
        // below.
        boxes = inner.boxes();
    });
    if (sevenSo)
        ConversionCommands::convertIsoTo7so(&window);
    else
        ConversionCommands::convertIsoToCso(&window);
    // Two visits prove that Ok did not close the dialog: one to press it and one that found the
    // dialog still there.
    QCOMPARE(visits, 2);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.contains("No image is chosen"), qPrintable(boxes.first().text));
    QVERIFY(progressDialogs(&window).isEmpty());

    // The restore commands have no form of their own and go straight to the file dialog. An empty
    // answer there must end the command without a job.
    scriptChooser({});
    ConversionCommands::convertCsoToIso(&window);
    QVERIFY(progressDialogs(&window).isEmpty());
}

void CompressDialogTest::compressCommandRunsAJob_data()
{
    QTest::addColumn<bool>("sevenSo");
    QTest::addColumn<QString>("extension");
    QTest::newRow("cso") << false << ".cso";
    QTest::newRow("7so") << true << ".7so";
}

void CompressDialogTest::compressCommandRunsAJob()
{
    QFETCH(bool, sevenSo);
    QFETCH(QString, extension);
    QTemporaryDir dir;
    const QByteArray iso = mixedImage(40000);
    writeAll(dir.filePath("one.iso"), iso);
    writeAll(dir.filePath("two.iso"), iso.left(9000));
    scriptChooser({{dir.filePath("one.iso"), dir.filePath("two.iso")}});
    QWidget window;
    // Level 0: CSO then stores every block raw, 7SO still compresses.
    whenModalOpens(1, [sevenSo](QDialog *d) {
        d->findChild<QComboBox *>(sevenSo ? "comboCompression" : "comboBoxCompression")->setCurrentIndex(0);
    });
    // The command returns once the dialog has been accepted, with the job still running on its
    // worker and a progress dialog left as a child of the window.
    if (sevenSo)
        ConversionCommands::convertIsoTo7so(&window);
    else
        ConversionCommands::convertIsoToCso(&window);
    const QList<ProgressDialog *> dialogs = progressDialogs(&window);
    // Two images chosen together make one job with one progress dialog, not one for each file.
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first()->windowTitle(),
             sevenSo ? QStringLiteral("Converting ISO to 7SO...") : QStringLiteral("Converting to CSO..."));
    waitForJob(dialogs.first());
    const QByteArray packed = readAll(dir.filePath("one") + extension);
    QVERIFY(QFile::exists(dir.filePath("two") + extension));
    // 40000 bytes fill 19 blocks of 2048 and part of a 20th. Stored raw, the CSO has 24 bytes of
    // header, 21 index entries and 20 whole blocks, so 24 + 84 + 40960 = 41068 bytes, which is
    // more than the image itself.
    if (sevenSo)
        QVERIFY(packed.size() < iso.size());
    else
        QCOMPARE(packed.size(), 24 + 4 * (20 + 1) + 20 * 2048);
    dialogs.first()->close();
}

void CompressDialogTest::restoreCommandRunsAJob()
{
    QTemporaryDir dir;
    const QByteArray iso = mixedImage(12345);
    writeAll(dir.filePath("g.iso"), iso);
    QCOMPARE(readAll(dir.filePath("g.iso")), iso);
    scriptChooser({{dir.filePath("g.iso")}});
    QWidget window;
    whenModalOpens(1);
    ConversionCommands::convertIsoTo7so(&window);
    waitForJob(progressDialogs(&window).first());
    // With the source gone, a g.iso found later can only have been written by the restore job.
    QVERIFY(QFile::remove(dir.filePath("g.iso")));

    ChooserCalls *calls = scriptChooser({{dir.filePath("g.7so")}});
    ConversionCommands::convert7soToIso(&window);
    QCOMPARE(calls->captions, QStringList{"Choose 7SO files to convert"});
    QCOMPARE(calls->filters, QStringList{"7SO Files (*.7so)"});
    const QList<ProgressDialog *> dialogs = progressDialogs(&window);
    // The first progress dialog is still a child of the window, so the restore job brings the
    // number to two and its dialog is the last one.
    QCOMPARE(dialogs.size(), 2);
    waitForJob(dialogs.last());
    QCOMPARE(readAll(dir.filePath("g.iso")), iso);
}

// A CSO given to the CSO dialog is recompressed into itself once the user says
// Replace; the dialog's block size, verify and trash choices reach the job.
void CompressDialogTest::recompressInPlaceWithChoices()
{
    QTemporaryDir dir;
    const QByteArray iso = mixedImage(200000, 6);
    writeAll(dir.filePath("r.iso"), iso);
    // The first answer serves the run that makes r.cso, the second the run that gives r.cso back
    // to the same dialog.
    scriptChooser({{dir.filePath("r.iso")}, {dir.filePath("r.cso")}});
    QWidget window;
    whenModalOpens(1);
    ConversionCommands::convertIsoToCso(&window);
    waitForJob(progressDialogs(&window).first());
    QVERIFY(QFile::remove(dir.filePath("r.iso")));

    // Two helpers share the second run: the closer answers the question about the existing file
    // with Replace, while the timer from whenModalOpens() fills in the form. Both must be in place
    // before the command is called, as it blocks until they have acted.
    ModalCloser closer({BoxAnswer("Replace")});
    closer.onOtherDialog([](QDialog *) {}); // the compression dialog is driven below
    whenModalOpens(1, [](QDialog *d) {
        d->findChild<QComboBox *>("comboBlockSize")->setCurrentIndex(2);
        d->findChild<QComboBox *>("comboBoxCompression")->setCurrentIndex(12);
        d->findChild<QCheckBox *>("checkBoxVerify")->setChecked(true);
        d->findChild<QCheckBox *>("checkBoxTrashSource")->setChecked(true);
    });
    ConversionCommands::convertIsoToCso(&window);
    const QList<ProgressDialog *> dialogs = progressDialogs(&window);
    QCOMPARE(dialogs.size(), 2);
    waitForJob(dialogs.last());
    // Replaced in place, so nothing went to the trash.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.cso"});
    // Only the header fields are checked, and the one entry read along with them is not used. Row
    // 2 of the block sizes is 2048 << 2 = 8192. The total must be the exact 200000, which is no
    // multiple of 8192, so the filling of the last block may not be counted.
    const ContainerIndex index = parseIndex(readAll(dir.filePath("r.cso")), 1);
    QCOMPARE(index.blockSize, 8192u);
    QCOMPARE(index.totalBytes, quint64(iso.size()));
    // The header alone does not show that the recompressed blocks are right, so the file is
    // unpacked once more and compared with the first image.
    scriptChooser({{dir.filePath("r.cso")}});
    ConversionCommands::convertCsoToIso(&window);
    waitForJob(progressDialogs(&window).last());
    QCOMPARE(readAll(dir.filePath("r.iso")), iso);
}

// Images of two folders, converted in one go: each output beside its own source,
// and the same name in two folders is no clash.
void CompressDialogTest::outputsGoBesideTheirSources()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("one"));
    QDir().mkpath(dir.filePath("two"));
    const QByteArray x = mixedImage(9000, 1);
    const QByteArray y = mixedImage(7000, 2);
    writeAll(dir.filePath("one/x.iso"), x);
    writeAll(dir.filePath("two/y.iso"), y);
    // Same name as one/x.iso but other bytes.
    writeAll(dir.filePath("two/x.iso"), y);
    QWidget window;
    // The files are handed to convertFiles() directly, so Browse is not pressed and Ok alone
    // starts the job.
    whenModalOpens(0);
    ConversionCommands::convertFiles(
        &window, ConvertIsoToCso,
        {dir.filePath("one/x.iso"), dir.filePath("two/y.iso"), dir.filePath("two/x.iso")});
    waitForJob(progressDialogs(&window).first());
    for (const char *output : {"one/x.cso", "two/y.cso", "two/x.cso"})
        QVERIFY2(QFile::exists(dir.filePath(output)), output);
    // This file would appear if the folder of the first image were used for the whole batch.
    QVERIFY(!QFile::exists(dir.filePath("one/y.cso")));

    for (const char *source : {"one/x.iso", "two/y.iso", "two/x.iso"})
        QVERIFY(QFile::remove(dir.filePath(source)));
    // Restoring shows no form, so no timer is set up here. The sources were removed above, which
    // also keeps any question about replacing them away.
    ConversionCommands::convertFiles(&window, ConvertCsoToIso,
                                     {dir.filePath("one/x.cso"), dir.filePath("two/y.cso")});
    waitForJob(progressDialogs(&window).last());
    QCOMPARE(readAll(dir.filePath("one/x.iso")), x);
    QCOMPARE(readAll(dir.filePath("two/y.iso")), y);
    QVERIFY(!QFile::exists(dir.filePath("one/y.iso")));
    // An empty folder argument stands for "beside each source". The two results differ only in
    // their folder, so they don't collide.
    QCOMPARE(ConversionCommands::outputPaths({dir.filePath("one/x.iso"), dir.filePath("two/x.iso")},
                                             QString(), ".cso"),
             (QStringList{dir.filePath("one/x.cso"), dir.filePath("two/x.cso")}));
}

// The ZSO form's two levels and the CHD form's codecs and hunk sizes, each
// remembered on its own; a hunk over 2 KiB shows the warning.
void CompressDialogTest::zsoAndChdChoices()
{
    {
        compressZsoDialog d;
        auto *levels = d.findChild<QComboBox *>("comboCompression");
        QCOMPARE(levels->count(), 2);
        // The form opens on the second of its two rows, since row 0 is the fast level that is
        // picked below.
        QCOMPARE(levels->currentText(), QStringLiteral("high — LZ4 HC, smaller"));
        QCOMPARE(quint32(d.compressionLevel()), kZsoLevelHigh);
        QCOMPARE(d.blockSize(), 0u);
        levels->setCurrentIndex(0);
        QCOMPARE(quint32(d.compressionLevel()), kZsoLevelFast);
        d.setSelectedFiles({"/g/a.iso"});
        d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    {
        compressChdDialog d;
        auto *codecs = d.findChild<QComboBox *>("comboCodecs");
        auto *hunks = d.findChild<QComboBox *>("comboHunkSize");
        auto *warning = d.findChild<QLabel *>("labelHunkWarning");
        QCOMPARE(codecs->count(), 2);
        // Row 0 gives an empty list, which names no codecs and leaves them to the converter. The
        // "chd default" round trip shows what that comes to: lzma, zlib, huff and flac.
        QCOMPARE(d.chdCodecs(), QList<quint32>());
        QCOMPARE(hunks->count(), 6);
        QCOMPARE(hunks->currentText(), QStringLiteral("2 KiB — plays well in emulators"));
        QCOMPARE(d.blockSize(), 2048u);
        // isHidden() is used because this dialog is never shown. isVisible() would be false for
        // all of its children, whereas isHidden() tells whether the label itself was hidden.
        QVERIFY(warning->isHidden());
        QVERIFY(warning->text().contains("PPSSPP plays CHDs with hunks larger than 2 KiB badly"));
        hunks->setCurrentIndex(1);
        QCOMPARE(d.blockSize(), 4096u);
        QVERIFY(!warning->isHidden());
        hunks->setCurrentIndex(0);
        QVERIFY(warning->isHidden());
        codecs->setCurrentIndex(1);
        QCOMPARE(d.chdCodecs(), QList<quint32>{ChdCodec::kZstd});
        // Row 2 is 2048 << 2 = 8192, the size the next CHD dialog must open with. It differs from
        // both the default and the row tried above, so a value left at either would be noticed.
        hunks->setCurrentIndex(2);
        d.setSelectedFiles({"/g/a.iso"});
        d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    compressChdDialog chd;
    QCOMPARE(chd.chdCodecs(), QList<quint32>{ChdCodec::kZstd});
    QCOMPARE(chd.blockSize(), 8192u);
    // The warning must follow the remembered size as soon as the form opens, not only when someone
    // changes the row.
    QVERIFY(!chd.findChild<QLabel *>("labelHunkWarning")->isHidden());
    QCOMPARE(compressZsoDialog().compressionLevel(), int(kZsoLevelFast));
    // The CSO form keeps its own block size and level.
    compressDialog cso;
    QCOMPARE(cso.blockSize(), 2048u);
    QCOMPARE(cso.compressionLevel(), 9);
}

void CompressDialogTest::zsoAndChdRoundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("level");  // the level or codec row
    QTest::addColumn<int>("blocks"); // the hunk-size row of the CHD form
    QTest::addColumn<QString>("codecs");
    QTest::addColumn<quint32>("hunkBytes");
    // The ZSO rows leave the last three columns empty or zero, as they are read only for the CHD
    // form.
    QTest::newRow("zso fast") << "zso" << 0 << 0 << QString() << 0u;
    QTest::newRow("zso high") << "zso" << 1 << 0 << QString() << 0u;
    QTest::newRow("chd default") << "chd" << 0 << 0 << "lzma, zlib, huff, flac" << 2048u;
    QTest::newRow("chd zstd, 4 KiB hunks") << "chd" << 1 << 1 << "zstd" << 4096u;
}

// ISO → ZSO or CHD through the menu commands and back to the same bytes.
void CompressDialogTest::zsoAndChdRoundTrip()
{
    QFETCH(QString, kind);
    QFETCH(int, level);
    QFETCH(int, blocks);
    QFETCH(QString, codecs);
    QFETCH(quint32, hunkBytes);
    QTemporaryDir dir;
    // 300 blocks and a half, 615424 bytes in all. The end falls inside a hunk at 2048 as well as
    // at 4096 bytes, so the way back must cut off the filling to give the same length.
    const QByteArray iso = mixedImage(300 * 2048 + 1024, 4);
    writeAll(dir.filePath("g.iso"), iso);
    scriptChooser({{dir.filePath("g.iso")}});
    QWidget window;
    // Capturing by reference works here because the lambda runs inside the command called just
    // below, while the variables of this test still exist.
    whenModalOpens(1, [&](QDialog *d) {
        d->findChild<QComboBox *>(levelComboName(kind))->setCurrentIndex(level);
        // The ZSO form has no hunk list, so findChild() returns null and the step is left out.
        if (auto *hunks = d->findChild<QComboBox *>("comboHunkSize"))
            hunks->setCurrentIndex(blocks);
        d->findChild<QCheckBox *>("checkBoxVerify")->setChecked(true);
    });
    if (kind == QLatin1String("zso"))
        ConversionCommands::convertIsoToZso(&window);
    else
        ConversionCommands::convertIsoToChd(&window);
    QList<ProgressDialog *> dialogs = progressDialogs(&window);
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first()->windowTitle(), kind == QLatin1String("zso")
                                                 ? QStringLiteral("Converting to ZSO...")
                                                 : QStringLiteral("Converting to CHD..."));
    waitForJob(dialogs.first());
    const QString packed = dir.filePath("g." + kind);
    // The file is judged by describeImageFile() from its contents, and so independently of the
    // choices made in the form.
    const ImageDescription d = described(packed);
    QCOMPARE(QString::fromLatin1(imageFormatName(d.format)), kind.toUpper());
    if (kind == QLatin1String("chd")) {
        QCOMPARE(QString::fromStdString(d.chdCodecs), codecs);
        QCOMPARE(d.chdHunkBytes, hunkBytes);
        // Of the two CHD rows only the one with 2048-byte hunks counts as playing well; the one
        // with 4096 must be reported as not.
        QCOMPARE(d.playsWell, hunkBytes == 2048);
    } else {
        QCOMPARE(readAll(packed).left(4), QByteArray("ZISO"));
    }
    QVERIFY(QFile::remove(dir.filePath("g.iso")));

    ChooserCalls *calls = scriptChooser({{packed}});
    if (kind == QLatin1String("zso"))
        ConversionCommands::convertZsoToIso(&window);
    else
        ConversionCommands::convertChdToIso(&window);
    QCOMPARE(calls->captions, QStringList{"Choose " + kind.toUpper() + " files to convert"});
    QCOMPARE(calls->filters, QStringList{kind.toUpper() + " Files (*." + kind + ")"});
    dialogs = progressDialogs(&window);
    // Same window as before, so the first dialog is still counted and the restore job is the
    // second.
    QCOMPARE(dialogs.size(), 2);
    waitForJob(dialogs.last());
    QCOMPARE(readAll(dir.filePath("g.iso")), iso);
}

// The row menu's "Re-encode for emulators": asked once with the trash choice
// (remembered), Cancel starts nothing, and the job uses the CHD form's codecs.
void CompressDialogTest::reencodeAsksThenRuns()
{
    QTemporaryDir dir;
    writeAll(dir.filePath("g.iso"), mixedImage(200 * 2048, 8));
    const QString chd = dir.filePath("g.chd");
    writeLargeHunkChd(dir.filePath("g.iso"), chd);
    const QByteArray old = readAll(chd);
    QWidget window;
    {
        ModalCloser closer({BoxAnswer(QMessageBox::Cancel)});
        // A null result means that no job was started. The comparison with the old bytes below
        // shows that the file was not touched either.
        QVERIFY(!ConversionCommands::convertFiles(&window, ReencodeChd, {chd}));
        QCOMPARE(closer.boxes().size(), 1);
        QCOMPARE(closer.boxes().first().text, QStringLiteral("Re-encode 1 CHD file(s) for emulators?"));
        QVERIFY(closer.boxes().first().informativeText.contains("2048-byte hunks"));
    }
    QCOMPARE(readAll(chd), old);
    {
        ModalCloser closer;
        // With an empty list there is nothing to ask about, so the user gets a message and no
        // question.
        QVERIFY(!ConversionCommands::reencodeForEmulators(&window, {}));
        QCOMPARE(closer.texts(), QStringList{"There is no CHD file to re-encode."});
    }
    QVERIFY(progressDialogs(&window).isEmpty());

    // The trash box unticked: the old file is replaced; zstd as the CHD form last chose.
    AppSettings::instance()->setValue(SettingsKeys::chdCodecs, 1);
    onNextModal([](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // The settings are fresh, so the tick is the default: unless told otherwise, the old file
        // goes to the trash.
        QVERIFY(box->checkBox()->isChecked());
        box->checkBox()->setChecked(false);
        // The button is found by its text, because it is a custom one and not one of the standard
        // buttons. Clicking it closes the box and lets convertFiles() go on.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Re-encode"))
                button->click();
        }
    });
    ProgressDialog *job = ConversionCommands::convertFiles(&window, ReencodeChd, {chd});
    QVERIFY(job);
    waitForJob(job);
    // Unticking the box is stored at once with the accepted question, so the next re-encode would
    // open with it cleared.
    QCOMPARE(AppSettings::instance()->value(SettingsKeys::reencodeToTrash).toBool(), false);
    const ImageDescription d = described(chd);
    // On failure the reason from the description is printed, which tells more than the bare flag.
    QVERIFY2(d.playsWell, d.playsBadlyBecause.c_str());
    QCOMPARE(QString::fromStdString(d.chdCodecs), QStringLiteral("zstd"));
    // Hidden files are listed too, so a temporary file or a renamed old CHD left behind would make
    // this fail.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"g.chd", "g.iso"}));
    job->close();
}

// Called from main(), which has already made the QApplication. That is why there is no QTEST_MAIN
// here: it would define a second main().
int runCompressDialogTests(int argc, char **argv)
{
    CompressDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compressdialogs.moc"
