// The compression dialogs and the four menu commands.
#include "imagefixtures.h"

#include "core/jobs/workerthread.h"
#include "gui/common/appsettings.h"
#include "gui/containers/compress7sodialog.h"
#include "gui/containers/compressdialog.h"
#include "gui/containers/conversioncommands.h"
#include "gui/jobs/progressdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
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
    static ChooserCalls calls;
    calls = ChooserCalls();
    auto queue = std::make_shared<QList<QStringList>>(std::move(answers));
    ConversionCommands::setFilesChooser(
        [queue](QWidget *, const QString &caption, const QString &folder, const QString &filter) {
            calls.captions << caption;
            calls.folders << folder;
            calls.filters << filter;
            return queue->isEmpty() ? QStringList() : queue->takeFirst();
        });
    return &calls;
}

template <typename Dialog> QComboBox *levelCombo(Dialog &d)
{
    return d.template findChild<QComboBox *>(
        std::is_same<Dialog, compressDialog>::value ? "comboBoxCompression" : "comboCompression");
}

// Drives the next modal dialog: press Browse `browses` times, then Ok.
void whenModalOpens(int browses, const std::function<void(QDialog *)> &before = {})
{
    QTimer::singleShot(0, [=] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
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

void waitForJob(ProgressDialog *dialog)
{
    QSignalSpy done(dialog, &ProgressDialog::finished);
    if (!dialog->worker()->isFinished())
        QVERIFY(done.wait(60000));
}
} // namespace

class CompressDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void levelRules_data();
    void levelRules();
    void blockSizeIsRemembered();
    void trashNeedsVerify();
    void browseReplacesTheChoice();
    void chooserOpensInTheLastFolder();
    void imagesCanBeDropped_data();
    void imagesCanBeDropped();
    void noTextIsCut_data();
    void noTextIsCut();
    void localeChangeKeepsLevel();
    void okWithoutFilesStartsNothing_data();
    void okWithoutFilesStartsNothing();
    void compressCommandRunsAJob_data();
    void compressCommandRunsAJob();
    void restoreCommandRunsAJob();
    void recompressInPlaceWithChoices();
    void outputsGoBesideTheirSources();

private:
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
        if (index >= 0)
            levelCombo(d)->setCurrentIndex(index);
        d.findChild<QCheckBox *>("extremeCheckBox")->setChecked(extreme);
        QCOMPARE(quint32(d.compressionLevel()), level);
        QCOMPARE(levelCombo(d)->count(), 10);
        QCOMPARE(d.blockSize(), 0u);
    } else {
        compressDialog d;
        QCOMPARE(levelCombo(d)->count(), 13);
        QCOMPARE(levelCombo(d)->currentText(), QStringLiteral("9"));
        // The stronger levels say who reads them.
        for (int i = 10; i < 13; ++i)
            QVERIFY(levelCombo(d)->itemText(i).startsWith(QString::number(i)) &&
                    levelCombo(d)->itemText(i).contains("emulators"));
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
        sizes->setCurrentIndex(3);
        QCOMPARE(d.blockSize(), 16384u);
        d.findChild<QCheckBox *>("checkBoxVerify")->setChecked(true);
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
    QCOMPARE(compressDialog().blockSize(), 16384u);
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
    QTest::mouseClick(d.findChild<QPushButton *>("pushButtonFile"), Qt::LeftButton);
    QCOMPARE(label->text(), QStringLiteral("0 file(s) selected"));
    QVERIFY(d.selectedFiles().isEmpty());
    QCOMPARE(calls->captions.first(), QStringLiteral("Choose images to convert"));
    QCOMPARE(calls->filters.first(), QStringLiteral("Disc images (*.iso *.cso *.7so);;ISO Files (*.iso)"));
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
    QCOMPARE(calls->folders, QStringList({"", "/games/psp", "/games/psp", "/other"}));
    QCOMPARE(AppSettings::instance()->value(SettingsKeys::lastImageFolder).toString(),
             QStringLiteral("/other"));
    for (ProgressDialog *dialog : progressDialogs(&window))
        waitForJob(dialog);
}

void CompressDialogTest::imagesCanBeDropped_data()
{
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("taken");
    QTest::newRow("images") << QStringList{"/g/a.iso", "/g/b.CSO", "/g/c.7so"}
                            << QStringList{"/g/a.iso", "/g/b.CSO", "/g/c.7so"};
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
    QApplication::sendEvent(&d, &enter);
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
    QTest::addColumn<bool>("sevenSo");
    QTest::addColumn<double>("scale");
    QTest::newRow("cso 100%") << false << 1.0;
    QTest::newRow("cso 150%") << false << 1.5;
    QTest::newRow("7so 100%") << true << 1.0;
    QTest::newRow("7so 150%") << true << 1.5;
}

// Every label, box and button gets the room its text needs, also with a larger
// font and once files are chosen.
void CompressDialogTest::noTextIsCut()
{
    QFETCH(bool, sevenSo);
    QFETCH(double, scale);
    scriptChooser({{"/a/x.iso", "/a/y.iso"}});
    std::unique_ptr<CompressDialogBase> d;
    if (sevenSo)
        d = std::make_unique<compress7soDialog>();
    else
        d = std::make_unique<compressDialog>();
    QFont font = d->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    d->setFont(font);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    QTest::mouseClick(d->findChild<QPushButton *>("pushButtonFile"), Qt::LeftButton);
    QApplication::processEvents();
    for (QWidget *w : d->findChildren<QWidget *>()) {
        const bool hasText =
            qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w);
        if (!hasText || !w->isVisible())
            continue;
        auto *label = qobject_cast<QLabel *>(w);
        const int needed =
            label && label->wordWrap() ? label->minimumSizeHint().width() : w->sizeHint().width();
        QVERIFY2(w->width() >= needed,
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(w->objectName()).arg(w->width()).arg(needed)));
        QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(w->objectName()));
        // ...and lies inside the window, not clipped at its edge.
        const QRect inDialog(w->mapTo(d.get(), QPoint(0, 0)), w->size());
        QVERIFY2(d->rect().contains(inDialog), qPrintable(w->objectName()));
    }
    // The level list shows all of its levels, 0 to the last.
    auto *levels = d->findChild<QComboBox *>(sevenSo ? "comboCompression" : "comboBoxCompression");
    QVERIFY(levels->maxVisibleItems() >= levels->count());
}

void CompressDialogTest::localeChangeKeepsLevel()
{
    compress7soDialog d;
    levelCombo(d)->setCurrentIndex(3);
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(&d, &change);
    QCOMPARE(levelCombo(d)->count(), 10);
    QCOMPARE(levelCombo(d)->currentText(), QStringLiteral("3"));
    QCOMPARE(d.compressionLevel(), int(0x80000003u));
}

void CompressDialogTest::okWithoutFilesStartsNothing_data()
{
    QTest::addColumn<int>("browses");
    QTest::newRow("never browsed") << 0;
    QTest::newRow("choice cancelled") << 2; // a choice, then a cancelled dialog
}

void CompressDialogTest::okWithoutFilesStartsNothing()
{
    QFETCH(int, browses);
    scriptChooser({{"/nowhere/a.iso"}, {}});
    QWidget window;
    whenModalOpens(browses);
    ConversionCommands::convertIsoToCso(&window);
    QVERIFY(progressDialogs(&window).isEmpty());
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
    if (sevenSo)
        ConversionCommands::convertIsoTo7so(&window);
    else
        ConversionCommands::convertIsoToCso(&window);
    const QList<ProgressDialog *> dialogs = progressDialogs(&window);
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first()->windowTitle(),
             sevenSo ? QStringLiteral("Converting ISO to 7SO...") : QStringLiteral("Converting to CSO..."));
    waitForJob(dialogs.first());
    const QByteArray packed = readAll(dir.filePath("one") + extension);
    QVERIFY(QFile::exists(dir.filePath("two") + extension));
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
    QVERIFY(QFile::remove(dir.filePath("g.iso")));

    ChooserCalls *calls = scriptChooser({{dir.filePath("g.7so")}});
    ConversionCommands::convert7soToIso(&window);
    QCOMPARE(calls->captions, QStringList{"Choose 7SO files to convert"});
    QCOMPARE(calls->filters, QStringList{"7SO Files (*.7so)"});
    const QList<ProgressDialog *> dialogs = progressDialogs(&window);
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
    scriptChooser({{dir.filePath("r.iso")}, {dir.filePath("r.cso")}});
    QWidget window;
    whenModalOpens(1);
    ConversionCommands::convertIsoToCso(&window);
    waitForJob(progressDialogs(&window).first());
    QVERIFY(QFile::remove(dir.filePath("r.iso")));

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
    const ContainerIndex index = parseIndex(readAll(dir.filePath("r.cso")), 1);
    QCOMPARE(index.blockSize, 8192u);
    QCOMPARE(index.totalBytes, quint64(iso.size()));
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
    writeAll(dir.filePath("two/x.iso"), y);
    QWidget window;
    whenModalOpens(0);
    ConversionCommands::convertFiles(
        &window, ConvertIsoToCso,
        {dir.filePath("one/x.iso"), dir.filePath("two/y.iso"), dir.filePath("two/x.iso")});
    waitForJob(progressDialogs(&window).first());
    for (const char *output : {"one/x.cso", "two/y.cso", "two/x.cso"})
        QVERIFY2(QFile::exists(dir.filePath(output)), output);
    QVERIFY(!QFile::exists(dir.filePath("one/y.cso")));

    for (const char *source : {"one/x.iso", "two/y.iso", "two/x.iso"})
        QVERIFY(QFile::remove(dir.filePath(source)));
    ConversionCommands::convertFiles(&window, ConvertCsoToIso,
                                     {dir.filePath("one/x.cso"), dir.filePath("two/y.cso")});
    waitForJob(progressDialogs(&window).last());
    QCOMPARE(readAll(dir.filePath("one/x.iso")), x);
    QCOMPARE(readAll(dir.filePath("two/y.iso")), y);
    QVERIFY(!QFile::exists(dir.filePath("one/y.iso")));
    QCOMPARE(ConversionCommands::outputPaths({dir.filePath("one/x.iso"), dir.filePath("two/x.iso")},
                                             QString(), ".cso"),
             (QStringList{dir.filePath("one/x.cso"), dir.filePath("two/x.cso")}));
}

int runCompressDialogTests(int argc, char **argv)
{
    CompressDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compressdialogs.moc"
