// The compression dialogs and the four menu commands.
#include "imagefixtures.h"

#include "core/jobs/workerthread.h"
#include "gui/containers/compress7sodialog.h"
#include "gui/containers/compressdialog.h"
#include "gui/containers/conversioncommands.h"
#include "gui/jobs/progressdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace
{
struct ChooserCalls {
    QStringList captions;
    QStringList filters;
};

// Answers the file dialogs with the queued lists, one per call.
ChooserCalls *scriptChooser(QList<QStringList> answers)
{
    static ChooserCalls calls;
    calls = ChooserCalls();
    auto queue = std::make_shared<QList<QStringList>>(std::move(answers));
    ConversionCommands::setFilesChooser([queue](QWidget *, const QString &caption, const QString &filter) {
        calls.captions << caption;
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
    void cleanup();
    void levelRules_data();
    void levelRules();
    void browseReplacesTheChoice();
    void localeChangeKeepsLevel();
    void okWithoutFilesStartsNothing_data();
    void okWithoutFilesStartsNothing();
    void compressCommandRunsAJob_data();
    void compressCommandRunsAJob();
    void restoreCommandRunsAJob();
};

void CompressDialogTest::cleanup()
{
    ConversionCommands::setFilesChooser({});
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
    } else {
        compressDialog d;
        QCOMPARE(levelCombo(d)->count(), 10);
        QCOMPARE(levelCombo(d)->currentText(), QStringLiteral("9"));
        if (index >= 0)
            levelCombo(d)->setCurrentIndex(index);
        QCOMPARE(quint32(d.compressionLevel()), level);
    }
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
    QCOMPARE(calls->captions.first(), QStringLiteral("Choose ISO files to convert"));
    QCOMPARE(calls->filters.first(), QStringLiteral("ISO Files (*.iso)"));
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

int runCompressDialogTests(int argc, char **argv)
{
    CompressDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compressdialogs.moc"
