// The settings dialog as the user meets it: what each emulator folder holds, the
// thumbnails folder, where the folder choosers open, and texts that fit.

#include "gui/app/settingsdialog.h"

#include "core/launcher/launcher.h"
#include "testworkspace.h"
#include "textfit.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

namespace
{

// Gives null when the dialog has no such field.
QLineEdit *edit(settingsdialog &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

// A missing label gives a text such as "<no brantoExecutableLabel>", so the comparison fails with
// a readable reason instead of a crash.
QString labelText(settingsdialog &dialog, const char *name)
{
    const auto *label = dialog.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Goes through the real Save button, so the dialog's own way of storing its fields is what gets
// tested.
void pressSave(settingsdialog &dialog)
{
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Save)
        ->click();
}

// Restores the platform chooser whatever the test's outcome.
struct ChooserGuard {
    // The choosers set by the tests refer to local variables. A failed check returns from the test
    // at once, so the reset is left to a destructor.
    ~ChooserGuard() { settingsdialog::setFolderChooserAt({}); }
};

} // namespace

// The tests preset stored values by writing the fields of AppSettings, and build the dialog
// afterwards, since it fills its fields when it is constructed.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void executableLineFollowsTheFolder_data();
    void executableLineFollowsTheFolder();
    void voskaLineNamesTheJarAndJava();
    void thumbnailsFolderIsStoredOnSave();
    void thumbnailsFolderNotStoredOnCancel();
    void choosersOpenWhereLastUsed();
    void noTextCut_data();
    void noTextCut();
};

// Each row names a path field and the label that belongs to it, then the files to create. `names`
// is the part of the text that is shown even without a folder.
void TestSettingsDialog::executableLineFollowsTheFolder_data()
{
    QTest::addColumn<QString>("editName");
    QTest::addColumn<QString>("labelName");
    QTest::addColumn<QStringList>("files"); // put into the folder typed in
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("expected"); // once the folder is typed

    QTest::newRow("BRANTO found without .exe")
        << "brantopathedit"
        << "brantoExecutableLabel" << QStringList{"branto"} << "branto.exe or branto"
        << "Looks for branto.exe or branto: found branto.";
    // Both files are there, and the one with .exe is named: it is looked for first.
    QTest::newRow("NORVIK found with .exe")
        << "norvpathedit"
        << "norvExecutableLabel" << QStringList{"norvik.exe", "norvik"} << "norvik.exe or norvik"
        << "Looks for norvik.exe or norvik: found norvik.exe.";
    // kaldor.sh starts like the wanted name, but only the exact names count.
    QTest::newRow("KALDOR missing") << "kaldorpathedit"
                                    << "kaldorExecutableLabel" << QStringList{"kaldor.sh"}
                                    << "kaldor.exe or kaldor"
                                    << "Looks for kaldor.exe or kaldor: not found in this folder.";
    // The C# version has an executable name of its own, so a folder holding kaldor.exe is not
    // accepted for it.
    QTest::newRow("KALDOR (C#) missing")
        << "fenwpathedit"
        << "fenwExecutableLabel" << QStringList{"kaldor.exe"} << "fenwix.exe or fenwix"
        << "Looks for fenwix.exe or fenwix: not found in this folder.";
}

void TestSettingsDialog::executableLineFollowsTheFolder()
{
    QFETCH(QString, editName);
    QFETCH(QString, labelName);
    QFETCH(QStringList, files);
    QFETCH(QString, names);
    QFETCH(QString, expected);

    TestWorkspace ws;
    for (const QString &file : files) {
        ws.writeFile(QStringLiteral("emu/") + file, "#!/bin/sh\n");
        ws.writeFile(file, "#!/bin/sh\n"); // the working folder is no emulator folder
    }
    settingsdialog dialog;
    dialog.show();
    auto *field = edit(dialog, editName.toLatin1().constData());
    QVERIFY(field);
    // With an empty field the line stops after the names and says neither found nor missing. The
    // files written beside the emu folder would show up here if an empty path were taken as the
    // working folder.
    const QString noFolder = QStringLiteral("Looks for %1.").arg(names);
    QCOMPARE(labelText(dialog, labelName.toLatin1().constData()), noFolder);

    // Typed, not saved: the line follows the field as it is edited.
    QTest::keyClicks(field, ws.path(QStringLiteral("emu")));
    QCOMPARE(labelText(dialog, labelName.toLatin1().constData()), expected);
    // Emptying the field must bring back the short line, so no earlier result may stay on show.
    field->clear();
    QCOMPARE(labelText(dialog, labelName.toLatin1().constData()), noFolder);

    // A stored folder shows at once.
    AppSettings::instance()->brantopath = ws.path(QStringLiteral("emu"));
    AppSettings::instance()->kaldorpath = ws.path(QStringLiteral("emu"));
    AppSettings::instance()->fenwixpath = ws.path(QStringLiteral("emu"));
    AppSettings::instance()->norvpath = ws.path(QStringLiteral("emu"));
    settingsdialog reopened;
    QCOMPARE(labelText(reopened, labelName.toLatin1().constData()), expected);
}

void TestSettingsDialog::voskaLineNamesTheJarAndJava()
{
    TestWorkspace ws;
    ws.writeFile(QStringLiteral("voska/bin/voska.jar"), "jar");
    AppSettings::instance()->voskapath = ws.path(QStringLiteral("voska"));
    const QByteArray savedPath = qgetenv("PATH");

    {
        // No Java: the jar is there, but the line says what else is missing.
        qputenv("PATH", QFile::encodeName(ws.path(QStringLiteral("voska"))));
        settingsdialog dialog;
        QCOMPARE(labelText(dialog, "voskaExecutableLabel"),
                 QStringLiteral("Looks for bin/voska.jar, started with Java: found bin/voska.jar. "
                                "No Java runtime found on the PATH."));
    }
    {
        ws.writeFile(QStringLiteral("bin/java"), "#!/bin/sh\n");
        QFile java(ws.path(QStringLiteral("bin/java")));
        // A file without the execute permission does not count as a program on the PATH.
        QVERIFY(java.setPermissions(java.permissions() | QFileDevice::ExeOwner));
        qputenv("PATH", QFile::encodeName(ws.path(QStringLiteral("bin"))));
        // The case turned round: Java can be found now, but the folder "bin" would need
        // bin/bin/voska.jar. The line reports the missing jar and leaves Java out.
        AppSettings::instance()->voskapath = ws.path(QStringLiteral("bin"));
        settingsdialog dialog;
        QCOMPARE(labelText(dialog, "voskaExecutableLabel"),
                 QStringLiteral("Looks for bin/voska.jar, started with Java: not found in this folder."));
    }
    qputenv("PATH", savedPath);
}

void TestSettingsDialog::thumbnailsFolderIsStoredOnSave()
{
    TestWorkspace ws;
    ChooserGuard guard;
    const QString thumbnails = ws.path(QStringLiteral("Thumbnails"));
    QDir().mkpath(thumbnails);
    QStringList captions;
    // The chooser gets the parent, the caption and the folder to open in, and returns the folder
    // chosen. An empty answer counts as cancelled.
    settingsdialog::setFolderChooserAt([&](QWidget *, const QString &caption, const QString &) {
        captions << caption;
        return thumbnails;
    });
    {
        settingsdialog dialog;
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("thumbnailsButton")),
                          Qt::LeftButton);
        // The list has a single caption, so one press asks once.
        QCOMPARE(captions, QStringList("Select thumbnails directory"));
        QCOMPARE(edit(dialog, "thumbnailsedit")->text(), thumbnails);
        QVERIFY(AppSettings::instance()->thumbnailsFolder.isEmpty()); // nothing before Save
        pressSave(dialog);
    }
    QCOMPARE(AppSettings::instance()->thumbnailsFolder, thumbnails);
    // A second settings object reads the file itself, which shows that the folder was written and
    // not merely kept in memory.
    AppSettings reread(ws.path(QStringLiteral("quindle.ini")));
    reread.load();
    QCOMPARE(reread.thumbnailsFolder, thumbnails);
    // What values() returns has to carry the folder too.
    QCOMPARE(reread.values().thumbnailsFolder, thumbnails);

    // Reopened, the field shows it; cleared and saved, it is gone.
    settingsdialog again;
    QCOMPARE(edit(again, "thumbnailsedit")->text(), thumbnails);
    // Saving an empty field has to replace the stored folder; a save that skipped empty fields
    // would leave the old one in the file.
    edit(again, "thumbnailsedit")->clear();
    pressSave(again);
    AppSettings cleared(ws.path(QStringLiteral("quindle.ini")));
    cleared.load();
    QVERIFY(cleared.thumbnailsFolder.isEmpty());
}

void TestSettingsDialog::thumbnailsFolderNotStoredOnCancel()
{
    TestWorkspace ws;
    ChooserGuard guard;
    settingsdialog::setFolderChooserAt(
        [&](QWidget *, const QString &, const QString &) { return ws.path(QStringLiteral("pictures")); });
    settingsdialog dialog;
    // Called by name through the meta-object system, so the compiler does not notice when the slot
    // is renamed in the dialog.
    QMetaObject::invokeMethod(&dialog, "browsethumbnailsbutton");
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Cancel)
        ->click();
    QVERIFY(AppSettings::instance()->thumbnailsFolder.isEmpty());
    // The file does not exist before the dialog opens, so its absence shows that Cancel wrote
    // nothing at all.
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("quindle.ini"))));
}

void TestSettingsDialog::choosersOpenWhereLastUsed()
{
    TestWorkspace ws;
    ChooserGuard guard;
    const QString emulators = ws.path(QStringLiteral("emulators"));
    const QString branto = emulators + QStringLiteral("/branto");
    const QString games = ws.path(QStringLiteral("games"));
    for (const QString &folder : {branto, emulators + QStringLiteral("/norvik"), games})
        QDir().mkpath(folder);

    QStringList starts;
    QString answer;
    // Both variables are captured by reference: `starts` collects where each chooser would open,
    // and changing `answer` decides what the next one returns.
    settingsdialog::setFolderChooserAt([&](QWidget *, const QString &, const QString &start) {
        starts << start;
        return answer;
    });
    {
        settingsdialog dialog;
        // Nothing chosen ever: the home folder, not the working folder.
        answer = branto;
        QMetaObject::invokeMethod(&dialog, "browsebrantobutton");
        // Another emulator opens where the last emulator folder was chosen.
        answer = QString(); // cancelled
        QMetaObject::invokeMethod(&dialog, "browsenorvbutton");
        // A field that holds a folder opens there.
        QMetaObject::invokeMethod(&dialog, "browsebrantobutton");
        // Another kind keeps its own place.
        answer = games;
        QMetaObject::invokeMethod(&dialog, "addUmdDir");
        // In order: BRANTO has no history and starts at home; NORVIK starts at the last emulator
        // folder; BRANTO starts at its own field; UMD folders start at home, as the emulator
        // folder is not theirs. The cancelled choosers changed nothing.
        QCOMPARE(starts, (QStringList{QDir::homePath(), branto, branto, QDir::homePath()}));
        pressSave(dialog);
    }

    // Remembered in quindle.ini across openings of the dialog.
    AppSettings::resetInstance(ws.path(QStringLiteral("quindle.ini")))->load();
    starts.clear();
    answer = QString();
    settingsdialog dialog;
    QMetaObject::invokeMethod(&dialog, "browsenorvbutton");
    QMetaObject::invokeMethod(&dialog, "addUmdDir");
    QMetaObject::invokeMethod(&dialog, "browsethumbnailsbutton");
    // NORVIK still has no folder of its own and opens at the last emulator folder, and the UMD
    // chooser opens at games. Thumbnails were not chosen before, so home it is.
    QCOMPARE(starts, (QStringList{branto, games, QDir::homePath()}));
}

// Size 0 keeps the application's own font.
void TestSettingsDialog::noTextCut_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::newRow("default font") << 0;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("16 pt") << 16;
}

void TestSettingsDialog::noTextCut()
{
    QFETCH(int, pointSize);
    TestWorkspace ws;
    // Long values must not squeeze the labels either.
    AppSettings::instance()->kaldorpath =
        QStringLiteral("/a/rather/long/folder/of/emulators/kaldor-d-version");
    const QFont saved = QApplication::font();
    if (pointSize > 0) {
        QFont font = saved;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    settingsdialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QStringList cut = TextFit::cutTexts(&dialog);
    // Put back before the comparison, since a failing QCOMPARE returns at once and would leave the
    // large font to whatever runs next.
    QApplication::setFont(saved);
    QCOMPARE(cut, QStringList());
    QVERIFY(dialog.width() >= 501 && dialog.height() >= 373); // the old size is the smallest
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
