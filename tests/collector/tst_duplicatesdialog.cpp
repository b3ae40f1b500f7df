// The duplicates dialog: the plan shown, the user's ticks honoured, only
// confirmed copies trashed, and Cancel leaving everything.
#include "gui/collector/duplicatesdialog.h"

#include "core/common/crc32.h"
#include "core/containers/imageconverter.h"
#include "gui/common/appsettings.h"
#include "modalcloser.h"
#include "scopedenv.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using CollectionImages::Image;

namespace
{
// The same size and seed give the same bytes, so initTestCase() can keep one content for all tests
// while seed 8 in init() gives another content of equal length.
QByteArray discBytes(int size, quint32 seed)
{
    // Left uninitialized because the loop below sets each byte before anything reads it.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    // Overwrites a stretch in the middle with zeros without changing the length. For 300000 bytes,
    // 75000 zeros start at offset 100000 and end before 175000, which gives the CSO conversion
    // something to compress between runs of noise.
    bytes.replace(size / 3, size / 4, QByteArray(size / 4, '\0'));
    return bytes;
}

// Runs the checksum from 0 over the whole array in one call. The upper-casing fixes the form of
// the text whatever case the hex helper returns.
QString crcOf(const QByteArray &bytes)
{
    return QString::fromLatin1(Crc32::toHex(Crc32::update(0, bytes.constData(), size_t(bytes.size()))))
        .toUpper();
}

// Makes the parent folders first, as QFile does not create them. A failed check returns from this
// helper alone: the failure is recorded but the caller carries on. The file is closed on return,
// so its bytes are on disk before the next step reads them.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A copy of what one tree item shows, so it stays valid when the dialog rebuilds its tree.
struct Row {
    QString text;
    bool bold = false;
    bool checkable = false;
    bool checked = false;
};

// What the tree shows, group by group.
QList<QList<Row>> shown(const DuplicatesDialog &dialog)
{
    // The rows come from the child items. A top-level item stands for its group and its own text
    // is not recorded, so an empty tree gives an empty list.
    QList<QList<Row>> groups;
    auto *tree = dialog.findChild<QTreeWidget *>("groupsTree");
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QList<Row> rows;
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
            const QTreeWidgetItem *item = tree->topLevelItem(i)->child(j);
            // Separators are turned back to forward slashes so that the text compares equal to
            // path(). An item without a check box reports Unchecked, which is why the kept copy
            // reads as not checked.
            rows << Row{QDir::fromNativeSeparators(item->text(0)), item->font(0).bold(),
                        bool(item->flags() & Qt::ItemIsUserCheckable), item->checkState(0) == Qt::Checked};
        }
        groups << rows;
    }
    return groups;
}
} // namespace

// Home, environment and disc content are set up once in initTestCase(). init() then runs before
// each test and each data row, giving it new settings, a new collection folder and an empty trash,
// so tests may trash files without affecting one another. A test hands collection() to a dialog,
// drives it through its widgets, and checks the signals, the outcome and the disk.
class DuplicatesDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void planShown_data();
    void planShown();
    void clearTrashesOnlyConfirmedCopies();
    void cancelKeepsAll();
    void askedOnceBeforeAnyMove();
    void preferenceRemembered();

private:
    // Resolves against the current m_dir, so a path is valid only within the test that asked for
    // it: init() replaces the folder.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Lists by name so that results compare in a fixed order. A trash folder that was never
    // created gives an empty list, which the "nothing moved" checks rely on.
    QStringList trashed() const
    {
        return QDir(m_home.filePath("data/Trash/files")).entryList(QDir::Files, QDir::Name);
    }
    // One content as an ISO in two folders and a CSO, an image of another content
    // under the same CRC-32 (a forged collision), and a game of its own.
    QList<Image> collection() const
    {
        // The CRC is what the caller claims, not computed here, which is how the forged image gets
        // the CRC of another content. The size is read from disk, so init() must have written the
        // files first.
        const auto image = [this](const QString &relative, const QString &crc) {
            Image i;
            i.path = path(relative);
            i.crc32 = crc;
            i.fileSize = QFileInfo(i.path).size();
            i.title = QStringLiteral("Lumen Drift");
            return i;
        };
        // Four images carry m_crc and form one group. The last has a CRC of its own and must not
        // appear in the plan. The CSO carries the CRC of its uncompressed content, not of the
        // file.
        return {image("first/a.iso", m_crc), image("first/c.cso", m_crc), image("second/b.iso", m_crc),
                image("second/forged.iso", m_crc), image("second/other.iso", "12345678")};
    }

    // Declared first and therefore destroyed last: the collection folder lies inside it and has to
    // go before it.
    QTemporaryDir m_home;
    std::unique_ptr<ScopedEnv> m_homeEnv, m_dataEnv;
    // Held by pointer so that init() can put a new folder in its place; destroying the old object
    // deletes the old folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_content;
    QString m_crc;
    // Kept so that preferenceRemembered() can open the same settings file a second time.
    QString m_settings;
};

void DuplicatesDialogTest::initTestCase()
{
    // The trash of the test's own home, on the same file system as its files.
    m_homeEnv = std::make_unique<ScopedEnv>("HOME", m_home.path().toUtf8());
    // trashed() looks in data/Trash/files under the home folder, so the data folder set here has
    // to be the same one.
    m_dataEnv = std::make_unique<ScopedEnv>("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    QVERIFY(QDir().mkpath(m_home.filePath("data")));
    m_content = discBytes(300000, 7);
    m_crc = crcOf(m_content);
}

void DuplicatesDialogTest::init()
{
    // Numbers the settings files, 1 for the first run, 2 for the next, so a preference stored by
    // one test cannot decide the plan of another.
    static int run = 0;
    m_settings = m_home.filePath(QStringLiteral("quindle-%1.ini").arg(++run));
    AppSettings::resetInstance(m_settings);
    m_dir = std::make_unique<QTemporaryDir>(m_home.filePath("collection-XXXXXX"));
    // The trash lies outside m_dir and would outlive it; a file left there would be counted by
    // trashed() in the next test.
    QDir(m_home.filePath("data/Trash")).removeRecursively();
    write(path("first/a.iso"), m_content);
    write(path("second/b.iso"), m_content);
    // As long as the real content, so neither size nor the claimed CRC tells it apart: only its
    // bytes do.
    write(path("second/forged.iso"), discBytes(300000, 8));
    write(path("second/other.iso"), "a game of its own");
    ImageConverter::ConvertOptions options;
    std::string error;
    // Has to follow the writing of a.iso, its input. The CSO then holds the same content in
    // another format.
    QVERIFY2(ImageConverter::compressFile(path("first/a.iso").toStdString(),
                                          path("first/c.cso").toStdString(), ContainerFormat::Cso, 9, options,
                                          &error),
             error.c_str());
}

void DuplicatesDialogTest::planShown_data()
{
    // The folder is relative to the collection, empty for no preferred folder, and "kept" is the
    // copy expected to stay.
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("kept");

    // There is no CHD in the collection, so the next format in the list decides and the single CSO
    // wins.
    QTest::newRow("CSO before ISO") << QStringList{"chd", "cso", "zso", "7so", "iso"} << QString()
                                    << "first/c.cso";
    // Three copies are ISOs, so the format leaves a tie and the path breaks it: first/a.iso sorts
    // before second/b.iso and second/forged.iso.
    QTest::newRow("ISO first, then by path") << QStringList{"iso", "cso"} << QString() << "first/a.iso";
    // The folder overrules the path order that would pick first/a.iso. Within it, b.iso sorts
    // before forged.iso.
    QTest::newRow("a folder first") << QStringList{"iso", "cso"} << "second"
                                    << "second/b.iso";
}

// The kept copy in bold and not tickable, the others ticked; one group only.
void DuplicatesDialogTest::planShown()
{
    QFETCH(QStringList, formats);
    QFETCH(QString, folder);
    QFETCH(QString, kept);

    DuplicatesDialog dialog(collection());
    Duplicates::Preference preference;
    preference.formats = formats;
    // Without this check an empty name would resolve to the collection folder itself, which holds
    // every copy.
    if (!folder.isEmpty())
        preference.folders = {path(folder)};
    preference.foldersFirst = !folder.isEmpty();
    dialog.setPreference(preference);

    const QList<QList<Row>> groups = shown(dialog);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first().size(), 4);
    QStringList going;
    for (const Row &row : groups.first()) {
        QCOMPARE(row.bold, row.text == path(kept));
        QCOMPARE(row.checkable, !row.bold);
        QCOMPARE(row.checked, !row.bold);
        // Gathered in tree order, so the comparison below also requires tickedCopies() to follow
        // the order on screen.
        if (!row.bold)
            going << row.text;
    }
    QCOMPARE(groups.first().first().text, path(kept));
    QCOMPARE(dialog.tickedCopies(), going);
    QVERIFY(dialog.findChild<QLabel *>("summaryLabel")->text().contains("3 copies ticked"));
}

// The unticked copy stays, the forged one stays as another content, and only the
// confirmed copy goes to the trash.
void DuplicatesDialogTest::clearTrashesOnlyConfirmedCopies()
{
    DuplicatesDialog dialog(collection());
    QCOMPARE(dialog.groups().size(), 1);
    // With new settings the default preference keeps the CSO, and the rest of the test builds on
    // that.
    QCOMPARE(dialog.groups().first().keep.path, path("first/c.cso"));
    // The user unticks a copy in the tree.
    auto *tree = dialog.findChild<QTreeWidget *>("groupsTree");
    // The items show native separators, and copies sit below their group, hence the recursive
    // match. value(0) gives null when nothing matches, which the next check catches.
    QTreeWidgetItem *b =
        tree->findItems(QDir::toNativeSeparators(path("second/b.iso")), Qt::MatchExactly | Qt::MatchRecursive)
            .value(0);
    QVERIFY(b);
    b->setCheckState(0, Qt::Unchecked);
    // The forged image is still ticked: the plan goes by CRC, and its content has not been
    // compared yet.
    QCOMPARE(dialog.tickedCopies(), QStringList({path("first/a.iso"), path("second/forged.iso")}));

    QSignalSpy gone(&dialog, &DuplicatesDialog::filesTrashed);
    QSignalSpy finished(&dialog, &DuplicatesDialog::clearingFinished);
    // Must exist before the click, because the question comes up and is answered while click()
    // runs.
    ModalCloser closer({QMessageBox::Yes});
    dialog.findChild<QPushButton *>("clearButton")->click();
    QCOMPARE(closer.texts(), QStringList{"Move 2 copies to the trash?"});
    // The clearing goes on after click() has returned, so its end is awaited in the event loop,
    // for up to 20 seconds.
    QVERIFY(dialog.isClearing());
    QVERIFY(finished.wait(20000));
    QVERIFY(!dialog.isClearing());

    QCOMPARE(gone.size(), 1);
    // Two copies were ticked and asked about, but one is reported: the forged one failed the
    // comparison of contents.
    QCOMPARE(gone.first().first().toStringList(), QStringList({path("first/a.iso")}));
    QCOMPARE(trashed(), QStringList({"a.iso"}));
    QVERIFY(!QFile::exists(path("first/a.iso")));
    for (const char *stays : {"first/c.cso", "second/b.iso", "second/forged.iso", "second/other.iso"})
        QVERIFY2(QFile::exists(path(stays)), stays);

    const Duplicates::Outcome &outcome = dialog.outcome();
    QCOMPARE(outcome.trashed, QStringList({path("first/a.iso")}));
    QVERIFY(outcome.errors.isEmpty());
    // The unticked b.iso and the rejected forged.iso. The copy the plan keeps, c.cso, is not
    // counted.
    QCOMPARE(outcome.kept.size(), 2);
    const QString said = dialog.findChild<QPlainTextEdit *>("outcomeView")->toPlainText();
    QVERIFY(said.contains(QDir::toNativeSeparators(path("second/b.iso")) + ": left unticked"));
    QVERIFY(said.contains(QDir::toNativeSeparators(path("second/forged.iso"))));
    QVERIFY(said.contains("Moved to the trash (1)"));

    // The trashed copy leaves the plan; the untouched ones are still offered.
    QCOMPARE(shown(dialog).first().size(), 3);
}

void DuplicatesDialogTest::cancelKeepsAll()
{
    DuplicatesDialog dialog(collection());
    QSignalSpy gone(&dialog, &DuplicatesDialog::filesTrashed);
    QSignalSpy finished(&dialog, &DuplicatesDialog::clearingFinished);
    // Cancel pressed as soon as the progress shows.
    connect(&dialog, &DuplicatesDialog::clearingStarted, &dialog, [&dialog] {
        // The progress dialog must already exist when clearingStarted is emitted. A failed check
        // in here leaves the lambda only, not the test.
        auto *progress = dialog.findChild<QProgressDialog *>("clearProgress");
        QVERIFY(progress);
        auto *cancel = progress->findChild<QPushButton *>();
        QVERIFY(cancel);
        cancel->click();
    });
    ModalCloser closer({QMessageBox::Yes});
    dialog.clearDuplicates();
    // A cancelled run may end before clearDuplicates() returns. The spy then already holds the
    // signal, and wait() would sit out its timeout waiting for a second one.
    QVERIFY(finished.size() == 1 || finished.wait(20000));

    QVERIFY(gone.isEmpty());
    QVERIFY(trashed().isEmpty());
    for (const char *stays : {"first/a.iso", "first/c.cso", "second/b.iso", "second/forged.iso"})
        QVERIFY2(QFile::exists(path(stays)), stays);
    QVERIFY(dialog.outcome().trashed.isEmpty());
    // All three ticked copies are accounted for as kept, and the plan still shows its four rows.
    QCOMPARE(dialog.outcome().kept.size(), 3);
    QCOMPARE(shown(dialog).first().size(), 4);
}

// One question for the whole run, before anything moves; answered no, nothing moves.
void DuplicatesDialogTest::askedOnceBeforeAnyMove()
{
    DuplicatesDialog dialog(collection());
    QSignalSpy started(&dialog, &DuplicatesDialog::clearingStarted);
    {
        // The block ends this closer before the second is made, so each one records the questions
        // of its own click.
        ModalCloser closer({QMessageBox::Cancel});
        dialog.findChild<QPushButton *>("clearButton")->click();
        QCOMPARE(closer.texts(), QStringList{"Move 3 copies to the trash?"});
        // Cancel is the default, so a stray Enter moves nothing.
        QCOMPARE(closer.boxes().first().defaultButton, QMessageBox::Cancel);
    }
    QVERIFY(started.isEmpty());
    QVERIFY(!dialog.isClearing());
    QVERIFY(trashed().isEmpty());
    for (const char *stays : {"first/a.iso", "first/c.cso", "second/b.iso", "second/forged.iso"})
        QVERIFY2(QFile::exists(path(stays)), stays);

    QSignalSpy finished(&dialog, &DuplicatesDialog::clearingFinished);
    ModalCloser closer({QMessageBox::Yes});
    dialog.findChild<QPushButton *>("clearButton")->click();
    QVERIFY(finished.size() == 1 || finished.wait(20000));
    QCOMPARE(closer.texts(), QStringList{"Move 3 copies to the trash?"}); // asked once, not per group or file
    // Three copies were confirmed by the user and two moved; the forged one stays here too,
    // although it was ticked.
    QCOMPARE(trashed(), QStringList({"a.iso", "b.iso"}));
}

void DuplicatesDialogTest::preferenceRemembered()
{
    Duplicates::Preference preference;
    preference.formats = {"iso", "chd", "cso", "zso", "7so"};
    preference.folders = {path("second")};
    preference.foldersFirst = true;
    {
        DuplicatesDialog dialog(collection());
        dialog.setPreference(preference);
    }
    // Opened again on the same path after the first dialog is gone, so the preference has to come
    // back through the stored settings and not from that dialog.
    AppSettings::resetInstance(m_settings);
    DuplicatesDialog dialog(collection());
    QCOMPARE(dialog.preference().formats, preference.formats);
    QCOMPARE(dialog.preference().folders, preference.folders);
    QVERIFY(dialog.findChild<QCheckBox *>("foldersFirstCheck")->isChecked());
    // The stored preference must also shape the plan, not just fill the controls: the preferred
    // folder puts b.iso ahead of first/a.iso.
    QCOMPARE(dialog.groups().first().keep.path, path("second/b.iso"));
}

// The class is defined in this source alone, so a runner gets it through this function as a plain
// QObject. It has no parent, and the caller owns it.
QObject *createDuplicatesDialogTest()
{
    return new DuplicatesDialogTest;
}

#include "tst_duplicatesdialog.moc"
