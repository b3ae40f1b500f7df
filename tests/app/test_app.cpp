/*
 * Exercises the application from its settings up to its main window, each test in a TestWorkspace
 * of its own. The settings tests write through one AppSettings object and read back through
 * another or through QSettings. The database tests open, close and reopen the two connections and
 * judge the result by SQL and by the files left on disk. The window tests arm onNextModal() before
 * the call that opens a dialog, because that call does not return until the dialog has ended.
 * Scans go on behind the window, so the tests wait for isBusy() to turn false before they look at
 * the table.
 */
#include "core/collection/collectionimages.h"
#include "core/collection/umdscan.h"
#include "core/containers/imageconverter.h"
#include "core/containers/imagefiles.h"
#include "core/jobs/workerthread.h"
#include "core/storage/databases.h"
#include "gui/app/quindle.h"
#include "gui/app/settingsdialog.h"
#include "gui/app/singleinstance.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/collection/umdwidget.h"
#include "gui/common/appsettings.h"
#include "gui/jobs/progressdialog.h"
#include "gui/launcher/gamelauncher.h"
#include "testworkspace.h"

#include "core/library/userlibrary.h"
#include "core/storage/locations.h"
#include "modalcloser.h"
#include "privatemounts.h"
#include "scopedenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <zlib.h>

namespace
{

// The value has to be stored as one string: QSettings reads an unquoted comma in an ini file as a
// list, and toString() of a list with several items is empty. A missing key gives an empty string
// too.
QString readIni(const QString &file, const QString &key)
{
    return QSettings(file, QSettings::IniFormat).value(key).toString();
}

// Gives the first column of the first row as text. A statement that fails and one that finds no
// row both give "<failed>", which no test here expects, so a broken query shows up in the
// comparison that uses it.
QString queryText(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("<failed>");
    return query.value(0).toString();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills a table for the slot it is named after, which then runs once for each row.
class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void settingsDefaults();
    void settingsKeyRoundTrip_data();
    void settingsKeyRoundTrip();
    void settingsWriteIsOnDiskAtOnce();
    void malformedIniGivesDefaults();

    void dialogSaveRules_data();
    void dialogSaveRules();
    void subfolderSettingRescans();
    void dialogFillsFromStore();
    void dialogCancelledChooserChangesNothing();
    void dialogBrowseLocalCreatesLayout();
    void dialogCancelChangesNothing();

    void openDatabasesFresh();
    void openDatabasesWithoutDataFolder();
    void attachFindsTheOpenCacheFile();
    void oldCacheIsUpgraded();
    void openProblemNamesTheFile();
    void gameIdExpression_data();
    void gameIdExpression();
    void corruptCacheIsSetAside_data();
    void corruptCacheIsSetAside();
    void healthyCacheIsKept();
    void badCatalogueIsSaid_data();
    void badCatalogueIsSaid();
    void libraryProblemsAreSaid_data();
    void libraryProblemsAreSaid();
    void lockedCacheIsKept();

    void firstRunCancelled();
    void firstRunSavedStartsScan();
    void geometryRestoredAndStored();
    void menusAndTabs();
    void settingsSavedRescansOnlyWhenChanged();
    void renameToolMovesTheRecord();
    void fixAllChdsTakesTheCollectionsChds();
    void secondStartHandsOver();
};

void TestApp::settingsDefaults()
{
    // The workspace has no quindle.ini of its own yet, so load() meets an absent file and has to
    // leave the path fields empty.
    TestWorkspace ws;
    AppSettings *settings = AppSettings::instance();
    settings->load();
    for (const QString *field :
         {&settings->voskapath, &settings->brantopath, &settings->kaldorpath, &settings->fenwixpath,
          &settings->norvpath, &settings->pspdevpath, &settings->localdir})
        QVERIFY(field->isEmpty());
    QVERIFY(settings->umdfolders.isEmpty());
    // Both keys are asked for with true as the fallback. A key that has not been stored must come
    // back as that, which is how the two options count as on at first.
    QCOMPARE(settings->value(SettingsKeys::voskaAutorun, true).toBool(), true);
    QCOMPARE(settings->value(SettingsKeys::voskaShowConsole, true).toBool(), true);
}

// A key must reach the same entry with and without its leading slash, whichever form wrote it. The
// third row uses the folder key instead, so that the same text also goes through the splitting
// into folders.
void TestApp::settingsKeyRoundTrip_data()
{
    QTest::addColumn<QString>("writeKey");
    QTest::addColumn<QString>("readKey");
    QTest::newRow("slash, no slash") << "/emupath/voskapath"
                                     << "emupath/voskapath";
    QTest::newRow("no slash, slash") << "emupath/voskapath"
                                     << "/emupath/voskapath";
    QTest::newRow("slash, slash") << "/settings/umdpaths"
                                  << "/settings/umdpaths";
}

void TestApp::settingsKeyRoundTrip()
{
    QFETCH(QString, writeKey);
    QFETCH(QString, readKey);
    TestWorkspace ws;
    // The text holds a comma on purpose: it must survive as one string under an emulator's key,
    // and be cut in two under the folder key.
    AppSettings::instance()->setValue(writeKey, QStringLiteral("/games/psp,/more"));

    // A second object on the same file plays the part of the next start, so the value cannot come
    // from the fields of the first one.
    AppSettings reread(ws.path(QStringLiteral("quindle.ini")));
    QCOMPARE(reread.value(readKey).toString(), QStringLiteral("/games/psp,/more"));
    // value() looks a key up directly, while the fields are filled by load(). The umdpaths row
    // therefore expects the folders "/games/psp" and "/more" in umdfolders, and the other two rows
    // expect the uncut text in voskapath.
    reread.load();
    // Without the list key, the old comma-joined key gives the folders.
    if (readKey.endsWith(QLatin1String("umdpaths")))
        QCOMPARE(reread.umdfolders, (QStringList{"/games/psp", "/more"}));
    else
        QCOMPARE(reread.voskapath, QStringLiteral("/games/psp,/more"));
}

void TestApp::settingsWriteIsOnDiskAtOnce()
{
    TestWorkspace ws;
    // There is no sync(), load() or close between this write and the read that follows: setValue()
    // has to pass the value on by itself.
    AppSettings::instance()->setValue(SettingsKeys::localDir, QStringLiteral("/ms"));
    QCOMPARE(readIni(ws.path(QStringLiteral("quindle.ini")), QStringLiteral("local/localdir")),
             QStringLiteral("/ms"));
}

void TestApp::malformedIniGivesDefaults()
{
    TestWorkspace ws;
    // The length is given because the bytes begin with a zero, at which a constructor that
    // measures the text would stop. It is 3 bytes, then 12 for " garbage [[[", then 3 for the two
    // line ends and the equals sign: 18.
    ws.writeFile(QStringLiteral("quindle.ini"), QByteArray("\x00\xff\xfe garbage [[[\n=\n", 18));
    AppSettings settings(ws.path(QStringLiteral("quindle.ini")));
    settings.load();
    QVERIFY(settings.umdfolders.isEmpty());
    QVERIFY(settings.voskapath.isEmpty());
    // A size that cannot be found in the file comes back as the fallback of the caller, so a
    // damaged file does not lead to an empty window size.
    QCOMPARE(settings.value(SettingsKeys::windowSize, QSize(858, 605)).toSize(), QSize(858, 605));
}

// Each row gives the stored text, the list as it stands when Save is pressed, the joined text
// expected in the old key, and whether the dialog must report a change.
void TestApp::dialogSaveRules_data()
{
    QTest::addColumn<QString>("stored"); // the old comma-joined key, as earlier versions left it
    QTest::addColumn<QStringList>("listAfterEdit");
    QTest::addColumn<QString>("savedText");
    QTest::addColumn<bool>("changed");

    QTest::newRow("empty list stays empty") << "" << QStringList() << "" << false;
    QTest::newRow("unchanged") << "/a,/b" << QStringList{"/a", "/b"} << "/a,/b" << false;
    QTest::newRow("one of two removed") << "/a,/b" << QStringList{"/a"} << "/a" << true;
    QTest::newRow("all removed") << "/a" << QStringList() << "" << true;
    QTest::newRow("added") << "" << QStringList{"/games"} << "/games" << true;
    QTest::newRow("root folder") << "" << QStringList{"/"} << "/" << true;
    // "/a,,/b" splits into "/a", an empty part and "/b". The empty part is dropped, so the list
    // equals the edited one and does not count as a change, although the stored text is rewritten
    // as "/a,/b".
    QTest::newRow("empty parts compacted") << "/a,,/b" << QStringList{"/a", "/b"} << "/a,/b" << false;
    QTest::newRow("case matters") << "/A" << QStringList{"/a"} << "/a" << true;
    // The joined text alone would split into "/games", " old" and "/b". The row holds only if the
    // folders are also kept in a form that does not depend on commas.
    QTest::newRow("comma in a name") << "" << QStringList{"/games, old", "/b"} << "/games, old,/b" << true;
}

void TestApp::dialogSaveRules()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, listAfterEdit);
    QFETCH(QString, savedText);
    QFETCH(bool, changed);

    TestWorkspace ws;
    // setValue() writes the store and load() fills the fields from it. Both must come before the
    // dialog is built, because the dialog takes its list from the fields.
    AppSettings::instance()->setValue(SettingsKeys::umdPaths, stored);
    AppSettings::instance()->load();

    settingsdialog dialog;
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("pathList"));
    QVERIFY(list);
    // The list widget is edited directly, without the add and remove buttons, so the test covers
    // what Save makes of the rows and not how they got there.
    list->clear();
    list->addItems(listAfterEdit);
    // The dialog is neither shown nor run with exec(). click() calls the connected slots before it
    // returns, so the result and the settings can be checked straight away.
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Save)
        ->click();

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The change is judged by comparing lists of folders, not stored texts: the "empty parts
    // compacted" row saves a different text and still expects false.
    QCOMPARE(dialog.pathsChanged(), changed);
    QCOMPARE(AppSettings::instance()->umdfolders, listAfterEdit);
    QCOMPARE(readIni(ws.path(QStringLiteral("quindle.ini")), QStringLiteral("settings/umdpaths")), savedText);
    // Read back as a list: a folder whose name holds a comma stays one folder.
    AppSettings reread(ws.path(QStringLiteral("quindle.ini")));
    reread.load();
    QCOMPARE(reread.umdfolders, listAfterEdit);
}

void TestApp::subfolderSettingRescans()
{
    TestWorkspace ws;
    AppSettings::instance()->setUmdFolders({QStringLiteral("/a")});
    AppSettings::instance()->load();
    // The setting must be off at first; otherwise ticking the box below would change nothing and
    // the test would prove nothing.
    QVERIFY(!AppSettings::instance()->includeSubfolders);

    settingsdialog dialog;
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("subfoldersCheckBox"));
    QVERIFY(box);
    QVERIFY(!box->isChecked());
    box->setChecked(true);
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Save)
        ->click();
    // The folders are the same, but what a scan finds is not: it counts as a change.
    QVERIFY(dialog.pathsChanged());
    // Reading through a new object shows that the tick went into the store, not just into the
    // fields of the shared settings.
    AppSettings reread(ws.path(QStringLiteral("quindle.ini")));
    reread.load();
    QVERIFY(reread.includeSubfolders);
}

void TestApp::dialogFillsFromStore()
{
    TestWorkspace ws;
    AppSettings *settings = AppSettings::instance();
    // The fields are set in memory and nothing is stored, so what the dialog shows must come from
    // them.
    settings->voskapath = QStringLiteral("/emu/voska");
    settings->fenwixpath = QStringLiteral("/emu/fenwix");
    settings->localdir = QStringLiteral("/ms");
    // "/b,c" must stay one row, which shows that the dialog takes the list as it is and does not
    // join and split it. "d" has no leading slash and must be shown unchanged.
    settings->umdfolders = QStringList{"/a", "/b,c", "d"};

    settingsdialog dialog;
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("voskapathedit"))->text(),
             QStringLiteral("/emu/voska"));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("fenwpathedit"))->text(),
             QStringLiteral("/emu/fenwix"));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("localpathedit"))->text(), QStringLiteral("/ms"));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("pathList"));
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    QCOMPARE(rows, (QStringList{"/a", "/b,c", "d"}));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Configuration"));
    // The form's old fixed size is now its smallest.
    QVERIFY(dialog.width() >= 501 && dialog.height() >= 373);
}

void TestApp::dialogCancelledChooserChangesNothing()
{
    TestWorkspace ws;
    AppSettings *settings = AppSettings::instance();
    settings->voskapath = QStringLiteral("/emu/voska");
    settings->umdfolders = QStringList{"/a"};
    // An empty path is what a chooser gives back when the user cancels it.
    settingsdialog::setFolderChooser([](QWidget *, const QString &) { return QString(); });

    settingsdialog dialog;
    // invokeMethod() finds a slot by its name at run time. A slot that is renamed without changing
    // the string here compiles all the same, and the call then does nothing but warn.
    QMetaObject::invokeMethod(&dialog, "browsevoskabutton");
    QMetaObject::invokeMethod(&dialog, "addUmdDir");
    QMetaObject::invokeMethod(&dialog, "browselocalpathbutton");
    // The chooser belongs to the class and not to one dialog, so the stub has to be taken out
    // again or it would answer in later tests too.
    settingsdialog::setFolderChooser({});

    QCOMPARE(settings->voskapath, QStringLiteral("/emu/voska"));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("voskapathedit"))->text(),
             QStringLiteral("/emu/voska"));
    // The single row is the "/a" the dialog was filled with: a cancelled choice must not add an
    // empty row.
    QCOMPARE(dialog.findChild<QListWidget *>(QStringLiteral("pathList"))->count(), 1);
    QVERIFY(settings->localdir.isEmpty());
}

void TestApp::dialogBrowseLocalCreatesLayout()
{
    TestWorkspace ws;
    const QString local = ws.path(QStringLiteral("stick"));
    // The stub answers only to the caption of the local-folder chooser, so the test fails as well
    // if the button opens the chooser under another caption.
    settingsdialog::setFolderChooser([local](QWidget *, const QString &caption) {
        return caption == QLatin1String("Select local path directory") ? local : QString();
    });
    settingsdialog dialog;
    QMetaObject::invokeMethod(&dialog, "browselocalpathbutton");
    settingsdialog::setFolderChooser({});

    // Nothing changes before Save: not the settings, not the disk.
    QVERIFY(AppSettings::instance()->localdir.isEmpty());
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("localpathedit"))->text(), local);
    QVERIFY(!QFileInfo::exists(local));

    // Save is the step that stores the path and makes the folders. `stick` does not exist until
    // then, so it has to be created along with the folders below it.
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Save)
        ->click();
    QCOMPARE(AppSettings::instance()->localdir, local);
    QVERIFY(QDir(local + QStringLiteral("/Applications/GAME")).exists());
    QVERIFY(QDir(local + QStringLiteral("/Demos")).exists());
    QVERIFY(QDir(local + QStringLiteral("/Saves")).exists());
    QCOMPARE(readIni(ws.path(QStringLiteral("quindle.ini")), QStringLiteral("local/localdir")), local);
}

void TestApp::dialogCancelChangesNothing()
{
    TestWorkspace ws;
    const QString chosen = ws.path(QStringLiteral("chosen"));
    // Both browse buttons get the same folder, so a value that slipped through would show in
    // either setting.
    settingsdialog::setFolderChooser([chosen](QWidget *, const QString &) { return chosen; });
    settingsdialog dialog;
    QMetaObject::invokeMethod(&dialog, "browsebrantobutton");
    QMetaObject::invokeMethod(&dialog, "browselocalpathbutton");
    settingsdialog::setFolderChooser({});
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Cancel)
        ->click();

    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(AppSettings::instance()->brantopath.isEmpty());
    QVERIFY(AppSettings::instance()->localdir.isEmpty());
    // No setting has been written in this workspace before, so an ini file that exists now could
    // only come from the cancelled dialog.
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("quindle.ini"))));
    QVERIFY(!QFileInfo::exists(chosen));
}

void TestApp::openDatabasesFresh()
{
    TestWorkspace ws;
    // One call opens both connections and creates userdata.db with its tables; the game tables are
    // looked for in data/database.db.
    QVERIFY(openDatabases());
    QVERIFY(gameDb().isOpen());
    QVERIFY(collectionDb().isOpen());
    QVERIFY(gameDb().tables().contains(QStringLiteral("advpsp")));
    QVERIFY(gameDb().tables().contains(QStringLiteral("isospsp")));
    QVERIFY(collectionDb().tables().contains(QStringLiteral("cache")));
    QCOMPARE(queryText(collectionDb(), QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    // SQLite reports the synchronous setting as a number, and 1 stands for NORMAL. In WAL mode
    // that keeps the file consistent after a power cut, though the last commits may be lost.
    QCOMPARE(queryText(collectionDb(), QStringLiteral("PRAGMA synchronous")), QStringLiteral("1"));
    QCOMPARE(queryText(collectionDb(),
                       QStringLiteral(
                           "SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='cache'")),
             QStringLiteral("2")); // by path, and by inode to follow moves
    QVERIFY(QFile::exists(ws.path(QStringLiteral("userdata.db"))));
    QVERIFY(QFile::exists(ws.path(QStringLiteral("data/database.db"))));

    // The attach step works once and fails harmlessly afterwards.
    attachCollection();
    // The second call finds the name `collection` already taken on this connection. The count
    // below must still work: "0" means an attached and empty table, while a failed attach would
    // give "<failed>".
    attachCollection();
    QCOMPARE(queryText(gameDb(), QStringLiteral("SELECT count(*) FROM collection.cache")),
             QStringLiteral("0"));
}

void TestApp::attachFindsTheOpenCacheFile()
{
    TestWorkspace ws;
    QVERIFY(openDatabases());
    QSqlQuery insert(collectionDb());
    // The row marks this file: a userdata.db made anew elsewhere could not give a count of 1.
    QVERIFY(insert.exec(QStringLiteral("INSERT INTO cache (path,crc32,available) VALUES ('/x.iso','AB',1)")));
    // Another working folder holds another userdata.db: the attach must not pick it.
    const QString elsewhere = ws.path(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    const QString before = QDir::currentPath();
    // SQLite resolves a relative file name against the working folder, and ATTACH creates a file
    // that is missing. A bare "userdata.db" would therefore be attached, and left behind, in
    // `elsewhere`.
    QDir::setCurrent(elsewhere);
    attachCollection();
    // The count is kept in a variable and compared only after the working folder is back. A
    // failing QCOMPARE returns at once, and the tests after this one would then run in the wrong
    // folder.
    const QString count = queryText(gameDb(), QStringLiteral("SELECT count(*) FROM collection.cache"));
    QDir::setCurrent(before);
    QCOMPARE(count, QStringLiteral("1"));
    QVERIFY(!QFile::exists(elsewhere + QStringLiteral("/userdata.db")));
}

void TestApp::openProblemNamesTheFile()
{
    TestWorkspace ws(false);
    QString problem;
    QVERIFY(!openDatabases(&problem));
    QVERIFY2(problem.contains(QStringLiteral("database.db")), qPrintable(problem));
    // The message shows the folder in the platform's own form, with backslashes on Windows, so the
    // expected text is converted in the same way.
    QVERIFY2(problem.contains(QDir::toNativeSeparators(ws.path(QStringLiteral("data")))),
             qPrintable(problem));
}

void TestApp::oldCacheIsUpgraded()
{
    TestWorkspace ws;
    {
        // A cache as earlier versions left it: no problem column, version 0.
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        old.setDatabaseName(ws.path(QStringLiteral("userdata.db")));
        QVERIFY(old.open());
        QSqlQuery query(old);
        QVERIFY(query.exec(Databases::createCache));
        // Its container rows carry the CRC of the container's bytes.
        for (const char *row : {"('/a.iso','AB',1)", "('/b.CSO','CD',1)", "('/c.7so','EF',1)"})
            QVERIFY(
                query.exec(QStringLiteral("INSERT INTO cache (path,crc32,available) VALUES %1").arg(row)));
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    QVERIFY(openDatabases());
    QCOMPARE(queryText(collectionDb(), QStringLiteral("PRAGMA user_version")),
             QString::number(Databases::kCacheVersion));
    // The image keeps its CRC and waits for its disc to be read; containers are hashed again.
    const QString rows = QStringLiteral(
        "SELECT group_concat(path || ':' || crc32 || ':' || problem || ':' || discread, ' ') FROM "
        "(SELECT * FROM cache ORDER BY path)");
    // Each entry reads path, CRC, problem and discread. "/b.CSO:::0" thus has lost its CRC "CD",
    // has an empty problem and a discread of 0. A NULL in one of the columns would make the joined
    // text NULL, and group_concat would leave that row out.
    QCOMPARE(queryText(collectionDb(), rows), QStringLiteral("/a.iso:AB::0 /b.CSO:::0 /c.7so:::0"));
    QCOMPARE(queryText(collectionDb(), QStringLiteral("SELECT count(*) FROM discpictures")),
             QStringLiteral("0"));
    // Opening it again changes nothing.
    execOrFail(collectionDb(), {QStringLiteral("UPDATE cache SET crc32 = 'CD' WHERE path = '/b.CSO'")});
    // The CRC just written to /b.CSO is the probe: an upgrade that ran a second time would clear
    // it again, as it did on the first opening.
    closeDatabases();
    QVERIFY(openDatabases());
    QCOMPARE(queryText(collectionDb(), rows), QStringLiteral("/a.iso:AB::0 /b.CSO:CD::0 /c.7so:::0"));
}

void TestApp::openDatabasesWithoutDataFolder()
{
    TestWorkspace ws(false);
    // The failure must leave nothing half done: neither connection stays open, and no userdata.db
    // is created beside a game database that cannot be opened.
    QVERIFY(!openDatabases());
    QVERIFY(!gameDb().isOpen());
    QVERIFY(!collectionDb().isOpen());
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("userdata.db"))));
}

// The expected text is the last four digits of the game number, a dot and the last two of the
// release, padded with zeros. 12345 and 3 give 2345.03, and 10000 and 123 give 0000.23.
void TestApp::gameIdExpression_data()
{
    QTest::addColumn<int>("game");
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("expected");
    QTest::newRow("7/3") << 7 << 3 << "0007.03";
    QTest::newRow("12345/3") << 12345 << 3 << "2345.03";
    QTest::newRow("12/1") << 12 << 1 << "0012.01";
    QTest::newRow("5/0") << 5 << 0 << "0005.00";
    QTest::newRow("10000/123") << 10000 << 123 << "0000.23";
}

void TestApp::gameIdExpression()
{
    QFETCH(int, game);
    QFETCH(int, release);
    QFETCH(QString, expected);
    TestWorkspace ws;
    QVERIFY(openDatabases());
    // The rows form a chain: the CRC 0000ABCD leads from the cache to isospsp, and the game number
    // leads from there to advpsp. The release under test is isonumber.
    execOrFail(gameDb(),
               {QStringLiteral("INSERT INTO advpsp (id, title) VALUES (%1, 'T')").arg(game),
                QStringLiteral("INSERT INTO isospsp (crc, gameid, isonumber) VALUES ('0000ABCD', %1, %2)")
                    .arg(game)
                    .arg(release)});
    execOrFail(collectionDb(),
               {QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available) "
                               "VALUES ('/x.iso', 1, 1, '0000ABCD', 1)")});
    // It starts as false, so cachedImages() has to set it; a list that came back without that
    // would fail the check.
    bool readable = false;
    // The function gets the names of the two files, not the open connections, so the rows above
    // must already be committed. They are, since no transaction was begun.
    const QList<CollectionImages::Image> images =
        UmdScan::cachedImages(collectionDb().databaseName(), gameDb().databaseName(), &readable);
    QVERIFY(readable);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.first().gameId, expected);
}

void TestApp::corruptCacheIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("garbage") << QByteArray("this is not a database, just some bytes\n").repeated(100);
    // The length 16 makes the zero byte that ends SQLite's signature count. With the 84 bytes
    // appended the file is 100 long, exactly a database header: the signature is right, but what
    // follows it is not.
    QByteArray truncated("SQLite format 3\0", 16);
    truncated.append(QByteArray(84, '\x01'));
    QTest::newRow("truncated header") << truncated;
}

void TestApp::corruptCacheIsSetAside()
{
    QFETCH(QByteArray, content);
    TestWorkspace ws;
    // The two companions are planted as well, because SQLite pairs them with the database by name.
    // If they stayed behind, they would lie beside the new userdata.db.
    ws.writeFile(QStringLiteral("userdata.db"), content);
    ws.writeFile(QStringLiteral("userdata.db-wal"), "wal");
    ws.writeFile(QStringLiteral("userdata.db-shm"), "shm");

    QStringList notices;
    // Damage to the cache is no reason to fail: the call must return true with a new, usable
    // cache, and tell what it did through the notices.
    QVERIFY(openDatabases(nullptr, &notices));
    QVERIFY(collectionDb().tables().contains(QStringLiteral("cache")));
    execOrFail(collectionDb(), {QStringLiteral("INSERT INTO cache (path) VALUES ('/x.iso')")});

    const QStringList aside =
        QDir(ws.path()).entryList({QStringLiteral("userdata.db.corrupt-*")}, QDir::Files);
    // Three files are expected, the database and its two companions. The pattern finds them by
    // their common beginning, since the rest of the new name is not known to the test.
    QCOMPARE(aside.size(), 3);
    // The database itself is the one name that ends in neither -wal nor -shm.
    const QString moved = *std::find_if(aside.begin(), aside.end(), [](const QString &n) {
        return !n.endsWith(QLatin1String("-wal")) && !n.endsWith(QLatin1String("-shm"));
    });
    // Said, with the name it was moved to.
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(moved), qPrintable(notices.first()));
    QFile original(ws.path(moved));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), content); // the user's file is kept as it was
    // The companions must carry the same new name plus their suffix, so that the three still
    // belong together for SQLite.
    QVERIFY(aside.contains(moved + QStringLiteral("-wal")));
    QVERIFY(aside.contains(moved + QStringLiteral("-shm")));
}

void TestApp::badCatalogueIsSaid_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // The two cases need separate reasons, because SQLite takes an empty file for a valid database
    // without tables and reports no error on opening it.
    QTest::newRow("garbage") << QByteArray("not a database\n").repeated(200) << "not an SQLite database";
    QTest::newRow("empty") << QByteArray() << "an empty file";
}

void TestApp::badCatalogueIsSaid()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    TestWorkspace ws;
    const QString catalogue = ws.writeFile(QStringLiteral("data/database.db"), content);
    QString problem;
    // Unlike a damaged cache, a catalogue that cannot be used makes the call return false, and the
    // message must give file, folder and reason.
    QVERIFY(!openDatabases(&problem));
    QVERIFY2(problem.contains(QStringLiteral("database.db")) &&
                 problem.contains(QDir::toNativeSeparators(ws.path(QStringLiteral("data")))) &&
                 problem.contains(reason),
             qPrintable(problem));
    QVERIFY(!gameDb().isOpen());
    // The collection is the user's all the same; the catalogue is left as it was.
    QVERIFY(collectionDb().isOpen());
    QFile file(catalogue);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);

    // The window says so at start-up (and --startup-check ends with 1 on it).
    closeDatabases();
    // No folders are set and no modal handler is armed, so an unattended start has to come up
    // without asking anything. The databases were closed first, so that the window meets the bad
    // catalogue itself.
    quindle window(nullptr, quindle::Start::Unattended);
    QVERIFY2(window.startupProblem().contains(reason), qPrintable(window.startupProblem()));
}

// The user's library is said at start like a catalogue: one that cannot be read fails the
// start-up check; one that cannot be written is said once (each lost change says it again).
void TestApp::libraryProblemsAreSaid_data()
{
    // readOnly chooses both the set-up and the expectation: false puts plain text where the
    // library belongs and expects a problem, while true mounts the folder of a real library
    // read-only and expects one notice.
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("said");
    QTest::newRow("not a database") << false << "not a database";
    QTest::newRow("read-only") << true << "read-only";
}

void TestApp::libraryProblemsAreSaid()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, said);
    TestWorkspace ws;
    const QString folder = ws.path(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/library.db");
    PrivateMounts::Leftovers leftovers;
    if (readOnly) {
        // The reason why a private mount cannot be made becomes the skip message, so a system
        // without that ability skips the row and does not fail it.
        const QString cannot = PrivateMounts::unavailable();
        if (!cannot.isEmpty())
            QSKIP(qPrintable(cannot));
        {
            // The favourite has to be written while the folder is still writable, and the inner
            // block ends the library object before the folder is mounted.
            UserLibrary library(file);
            QVERIFY(library.setFavourite(QStringLiteral("1A2B3C4D"), true));
        }
        // The folder is noted before it is mounted, so there is no moment at which it is mounted
        // and not on the list.
        leftovers.add(folder);
        QCOMPARE(PrivateMounts::bindReadOnly(folder), QString());
    } else {
        ws.writeFile(QStringLiteral("library/library.db"), "my notes about games\n");
    }
    // The bytes are taken before the window starts and compared at the end: in neither case may a
    // start alter the library file.
    const QByteArray before = [&] {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();
    Locations locations = Locations::portable();
    locations.libraryFile = file;
    // The window has to find the changed location when it is built, so this comes first. The
    // portable locations are put back after the window has gone.
    Locations::setCurrent(locations);
    {
        ModalCloser closer;
        quindle window(nullptr, quindle::Start::Unattended);
        const QString where = QDir::toNativeSeparators(file);
        if (readOnly) {
            // A library that can be read but not written is no startup problem. It appears once
            // among the notices, and the favourite stored earlier must still be readable.
            QVERIFY2(!window.startupProblem().contains(where), qPrintable(window.startupProblem()));
            QCOMPARE(window.startupNotices().filter(where).size(), 1);
            QVERIFY(window.startupNotices().filter(where).first().contains(said));
            QVERIFY(window.gameLauncher()->library()->record(QStringLiteral("1A2B3C4D")).favourite);
        } else {
            QVERIFY2(window.startupProblem().contains(where) && window.startupProblem().contains(said),
                     qPrintable(window.startupProblem()));
        }
    }
    Locations::setCurrent(Locations::portable());
    {
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }
    // The unmount waits until the window has gone and `after` has closed the file, since a mount
    // with open files on it is busy.
    if (readOnly)
        QCOMPARE(PrivateMounts::unmount(folder), QString());
}

void TestApp::healthyCacheIsKept()
{
    {
        TestWorkspace ws;
        QVERIFY(openDatabases());
        execOrFail(collectionDb(),
                   {QStringLiteral("INSERT INTO cache (path,crc32) VALUES ('/x.iso','12345678')")});
        // The second opening is the one under test: it meets an existing, sound file, which must
        // keep its row and must not be renamed to a .corrupt- name.
        closeDatabases();
        QVERIFY(openDatabases());
        QCOMPARE(queryText(collectionDb(), QStringLiteral("SELECT crc32 FROM cache")),
                 QStringLiteral("12345678"));
        QVERIFY(QDir(ws.path()).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
    }
}

void TestApp::lockedCacheIsKept()
{
    TestWorkspace ws;
    const QString file = ws.path(QStringLiteral("userdata.db"));
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(file);
        QVERIFY(holder.open());
        // BEGIN EXCLUSIVE keeps other connections from even reading the file, so a check of its
        // content gets "busy" and no answer. An empty return value stands for nothing having been
        // moved.
        execOrFail(holder, {QStringLiteral("CREATE TABLE cache (id INTEGER PRIMARY KEY, path TEXT)"),
                            QStringLiteral("INSERT INTO cache (path) VALUES ('/x.iso')"),
                            QStringLiteral("BEGIN EXCLUSIVE")});
        // Another instance holds the file: busy is not damage.
        QVERIFY(setAsideUnreadableCache(file).isEmpty());
        QVERIFY(QFile::exists(file));
        // The transaction must end before the connection is closed; the handle then goes out of
        // scope before removeDatabase(), as Qt requires.
        execOrFail(holder, {QStringLiteral("COMMIT")});
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
}

void TestApp::firstRunCancelled()
{
    TestWorkspace ws;
    QString messageText;
    QString messageTitle;
    bool settingsShown = false;
    // Two dialogs follow each other inside the window's constructor. The handler of the first arms
    // the handler of the second before it accepts the message, since accepting lets the
    // constructor go on to the settings dialog, which blocks in its turn.
    onNextModal([&](QWidget *box) {
        auto *message = qobject_cast<QMessageBox *>(box);
        QVERIFY(message);
        messageText = message->text();
        messageTitle = message->windowTitle();
        onNextModal([&](QWidget *dialog) {
            settingsShown = qobject_cast<settingsdialog *>(dialog) != nullptr;
            qobject_cast<QDialog *>(dialog)->reject();
        });
        message->accept();
    });

    // Both dialogs have come and gone when this line is done, so the variables filled by the
    // handlers can be compared right after it.
    quindle window;
    QCOMPARE(messageTitle, QStringLiteral("quindle"));
    QCOMPARE(messageText, QStringLiteral("No paths for umds have been set.Settings window will open now"));
    QVERIFY(settingsShown);
    QVERIFY(window.findChildren<ProgressDialog *>().isEmpty());
    // Room for every UMD column beside the details, as far as the screen allows.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize frame = window.frameGeometry().size() - window.size();
    // The frame is taken off the screen first, because size() does not count it. The minimum is
    // applied last and so wins: on a 1024 by 768 screen without a frame the result is 1024 by 768,
    // unless the layout needs more.
    QCOMPARE(window.size(),
             QSize(1360, 800).boundedTo(available.size() - frame).expandedTo(window.minimumSizeHint()));
    // Where the first start puts it, moved onto the screen where the screen is smaller.
    QVERIFY(available.contains(window.frameGeometry().topLeft()));
    // The x of 50 can be expected only where the window still fits beside it: a window 1360 wide
    // without a frame needs a screen at least 1410 wide.
    if (window.frameGeometry().width() + 50 <= available.width())
        QCOMPARE(window.pos().x(), 50);
}

void TestApp::firstRunSavedStartsScan()
{
    TestWorkspace ws;
    QDir().mkpath(ws.path(QStringLiteral("umds")));
    settingsdialog::setFolderChooser(
        [&](QWidget *, const QString &) { return ws.path(QStringLiteral("umds")); });
    // The outer handler accepts the message about missing folders; the inner one adds the folder
    // through the chooser stub and saves, which is what lets the scan begin.
    onNextModal([&](QWidget *box) {
        onNextModal([&](QWidget *dialog) {
            QMetaObject::invokeMethod(dialog, "addUmdDir");
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        });
        qobject_cast<QDialog *>(box)->accept();
    });

    quindle window;
    settingsdialog::setFolderChooser({});
    QCOMPARE(AppSettings::instance()->umdfolders, QStringList{ws.path(QStringLiteral("umds"))});
    // The scan runs behind the window, without a dialog in front of it.
    QVERIFY(window.umdTab()->findChildren<ProgressDialog *>().isEmpty());
    QVERIFY(window.umdTab()->isBusy());
    // QTRY_VERIFY keeps the event loop turning while it waits, and the scan is over before the
    // window and the workspace are destroyed.
    QTRY_VERIFY(!window.umdTab()->isBusy());
}

void TestApp::geometryRestoredAndStored()
{
    TestWorkspace ws;
    QDir().mkpath(ws.path(QStringLiteral("umds")));
    // A folder must be set, or the first-run question would come up and block the constructor with
    // no handler to answer it.
    AppSettings::instance()->setValue(SettingsKeys::umdPaths, ws.path(QStringLiteral("umds")));
    AppSettings::instance()->setValue(SettingsKeys::windowPos, QPoint(120, 80));
    AppSettings::instance()->setValue(SettingsKeys::windowSize, QSize(1000, 740));
    QSize stored;
    QPoint storedAt;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        // Settings of an older version: the position and size keys are read once.
        quindle window;
        // Never smaller than the window's layout needs, never larger than the screen,
        // and on the screen.
        const QSize frame = window.frameGeometry().size() - window.size();
        QCOMPARE(window.size(),
                 QSize(1000, 740).boundedTo(available.size() - frame).expandedTo(window.minimumSizeHint()));
        QVERIFY(available.contains(window.frameGeometry().topLeft()));
        if (window.frameGeometry().width() <= available.width())
            QVERIFY(available.contains(window.frameGeometry()) ||
                    window.frameGeometry().height() > available.height());
        QTRY_VERIFY(!window.umdTab()->isBusy());
        // The smallest size is the one least likely to be cut down to the screen at the next
        // start, so the stored size can be compared exactly.
        window.resize(window.minimumSizeHint());
        stored = window.size();
        window.move(10, 20);
        // The position is read back and not assumed to be 10, 20, because the window system may
        // put the window somewhere else.
        storedAt = window.pos();
        window.close();
    }
    QSettings ini(ws.path(QStringLiteral("quindle.ini")), QSettings::IniFormat);
    // The key must be there after close(). From here on it decides: the older keys were set to
    // 1000 by 740, and using them again would not give the stored size.
    QVERIFY(!ini.value(QStringLiteral("settings/windowgeometry")).toByteArray().isEmpty());
    // Three starts later the window is where it was left (on the screen): it does not creep.
    QPoint firstAt;
    // Each round also closes its window and so stores the geometry again. An error as small as the
    // height of the title bar would add up from start to start and show against firstAt.
    for (int start = 0; start < 3; ++start) {
        quindle window;
        QCOMPARE(window.size(), stored);
        if (start == 0)
            firstAt = window.pos();
        QCOMPARE(window.pos(), firstAt);
        if (window.frameGeometry().width() <= available.width())
            QCOMPARE(window.pos(), storedAt);
        QTRY_VERIFY(!window.umdTab()->isBusy());
        window.close();
    }
}

void TestApp::menusAndTabs()
{
    TestWorkspace ws;
    // The text splits into two empty parts, and both are dropped.
    AppSettings::instance()->setValue(SettingsKeys::umdPaths, QStringLiteral(","));
    // Only commas: no folder, so the first-run question comes and no scan starts.
    bool asked = false;
    onNextModal([&](QWidget *box) {
        asked = true;
        onNextModal([](QWidget *dialog) { qobject_cast<QDialog *>(dialog)->reject(); });
        qobject_cast<QDialog *>(box)->accept();
    });
    quindle window;
    QVERIFY(asked);
    QVERIFY(window.findChildren<ProgressDialog *>().isEmpty());

    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels << tabs->tabText(i);
    // The labels are compared letter for letter and in order, so a tab that is renamed, moved or
    // added has to be changed here too.
    QCOMPARE(labels, (QStringList{"UMD", "Saves", "Aplications", "Demos"}));
    QCOMPARE(tabs->currentIndex(), 0);

    QStringList menus;
    for (QAction *action : window.menuBar()->actions())
        menus << action->text();
    QCOMPARE(menus, (QStringList{"File", "View", "Options", "Tools", "Help"}));
    QStringList tools;
    // Separators are written as "-", so that their places in the menu are checked along with the
    // entries.
    for (QAction *action : window.findChild<QMenu *>(QStringLiteral("menuTools"))->actions())
        tools << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(tools, (QStringList{"Compression Tool", "-", "Rename Tool", "-", "Update game catalogue…"}));
    QCOMPARE(window.findChild<QMenu *>(QStringLiteral("menuHelp"))->actions().first()->text(),
             QStringLiteral("About"));
    auto *file = window.findChild<QMenu *>(QStringLiteral("menuFile"));
    QVERIFY(file);
    QCOMPARE(window.findChild<QAction *>(QStringLiteral("actionRescan"))->shortcut(),
             QKeySequence(Qt::Key_F5));
    QCOMPARE(window.findChild<QAction *>(QStringLiteral("actionQuit"))->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_Q));
    // F5 scans again, whatever has focus.
    AppSettings::instance()->setUmdFolders({ws.path(QStringLiteral("."))});
    window.show();
    // A shortcut is handled only in an active window, so the key press has to wait for that. The
    // scan in progress must be over as well, or isBusy() would prove nothing about F5.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(!window.umdTab()->isBusy());
    QTest::keyClick(&window, Qt::Key_F5);
    // The rescan runs in the background: the status bar shows it, no dialog stands in front.
    QVERIFY(window.umdTab()->isBusy());
    QVERIFY(window.umdTab()->findChildren<ProgressDialog *>().isEmpty());
    QTRY_VERIFY(!window.umdTab()->isBusy());
    auto *compression = window.findChild<QMenu *>(QStringLiteral("menuCompression_Tool"));
    QStringList items;
    for (QAction *action : compression->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items,
             (QStringList{"Convert ISO --> CSO", "Convert ISO --> ZSO", "Convert ISO --> 7SO",
                          "Convert ISO --> CHD", "-", "Convert CSO --> ISO", "Convert ZSO --> ISO",
                          "Convert 7SO --> ISO", "Convert CHD --> ISO", "-", "Fix all CHDs for emulators…"}));
}

void TestApp::settingsSavedRescansOnlyWhenChanged()
{
    TestWorkspace ws;
    QDir().mkpath(ws.path(QStringLiteral("a")));
    QDir().mkpath(ws.path(QStringLiteral("b")));
    AppSettings::instance()->setValue(SettingsKeys::umdPaths, ws.path(QStringLiteral("a")));
    quindle window;
    // The scan of the start has to end first; otherwise isBusy() would still be true after the
    // unchanged save and look like a rescan.
    QTRY_VERIFY(!window.umdTab()->isBusy());

    // Save is pressed with the list untouched. pathsChanged() is then false, and the window must
    // not start a scan.
    onNextModal([](QWidget *dialog) {
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
    });
    QMetaObject::invokeMethod(&window, "on_actionGeneralSettings_triggered");
    QVERIFY(!window.umdTab()->isBusy());

    settingsdialog::setFolderChooser(
        [&](QWidget *, const QString &) { return ws.path(QStringLiteral("b")); });
    // This time folder b joins folder a before Save, so the list differs and the scan must already
    // be under way when the settings call returns.
    onNextModal([](QWidget *dialog) {
        QMetaObject::invokeMethod(dialog, "addUmdDir");
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
    });
    QMetaObject::invokeMethod(&window, "on_actionGeneralSettings_triggered");
    settingsdialog::setFolderChooser({});
    QVERIFY(window.umdTab()->isBusy());
    QVERIFY(window.umdTab()->findChildren<ProgressDialog *>().isEmpty());
    QTRY_VERIFY(!window.umdTab()->isBusy());
}

// The rename tool works on the table's records, and the records follow their files.
void TestApp::renameToolMovesTheRecord()
{
    TestWorkspace ws;
    const QByteArray bytes("an image the catalogue knows");
    const QString file = ws.writeFile(QStringLiteral("umds/old name.iso"), bytes);
    QVERIFY(openDatabases());
    // The catalogue is matched by text, so the CRC is written as the table holds it: eight
    // hexadecimal digits, zeros in front, in capitals.
    const QString crc =
        QString::number(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), bytes.size()), 16)
            .rightJustified(8, QLatin1Char('0'))
            .toUpper();
    execOrFail(gameDb(),
               {QStringLiteral("INSERT INTO advpsp (id,title,region) VALUES (7,'Renamed','Europe')"),
                QStringLiteral("INSERT INTO isospsp (crc,gameid,isonumber) VALUES ('%1',7,1)").arg(crc)});
    // The connections are closed so that the window opens the files itself, with the catalogue
    // rows already in place.
    closeDatabases();
    AppSettings::instance()->setValue(SettingsKeys::umdPaths, ws.path(QStringLiteral("umds")));
    quindle window;
    QTRY_VERIFY(!window.umdTab()->isBusy());
    auto *table = window.umdTab()->findChild<QTreeView *>(QStringLiteral("umdList"));
    // The view may have no model yet while the first records are on their way, so a missing model
    // counts as zero rows.
    QTRY_COMPARE(table->model() ? table->model()->rowCount() : 0, 1);

    onNextModal([](QWidget *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("selectallButton")),
                          Qt::LeftButton);
        // With this pattern the file must come out as Renamed.iso: the title from advpsp and the
        // suffix the file already had.
        dialog->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("%tl%ex"));
        // The run lets events through: only its summary is closed, once it shows.
        ModalCloser closer;
        // The closer is set up before the start button is clicked, because the summary appears
        // while that click is being handled. It goes by object name, so another dialog is not
        // accepted by mistake.
        closer.onOtherDialog([](QDialog *box) {
            if (box->objectName() == QLatin1String("renameSummary"))
                box->accept();
        });
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("startButton")), Qt::LeftButton);
        // The tool stays open after its run, and the call that opened it returns only when it is
        // closed.
        qobject_cast<QDialog *>(dialog)->reject();
    });
    QMetaObject::invokeMethod(&window, "on_actionRename_Tool_triggered");
    QVERIFY(QFile::exists(ws.path(QStringLiteral("umds/Renamed.iso"))));
    QVERIFY(!QFile::exists(file));
    // Still one row, now with the new name and the same CRC: the record moved with its file and
    // was not joined by a second one.
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->index(0, umdTableModel::FileColumn).data().toString(),
             QStringLiteral("Renamed.iso"));
    QCOMPARE(window.umdTab()->model()->imageAt(0)->crc32, crc);
}

// Tools → Fix all CHDs for emulators: the CHDs the collection marks as playing
// badly go to one re-encode job and come out playing well; the others stay.
void TestApp::fixAllChdsTakesTheCollectionsChds()
{
    TestWorkspace ws;
    // The image has 300 sectors of 2048 bytes. Every seventh byte is set from its sector and its
    // offset, so that the sectors differ: byte 2051 lies in sector 1 and gets 1 + 2051 % 251 = 44.
    QByteArray iso(300 * 2048, '\0');
    for (int i = 0; i < iso.size(); i += 7)
        iso[i] = char(i / 2048 + i % 251);
    const QString isoPath = ws.writeFile(QStringLiteral("umds/plain.iso"), iso);
    const auto writeChd = [&](const QString &name, quint32 hunkBytes) {
        ImageConverter::ConvertOptions options;
        options.chdHunkBytes = hunkBytes;
        std::string error;
        // A failing QVERIFY2 inside a lambda leaves only the lambda. The test is marked as failed
        // but goes on with the next line.
        QVERIFY2(ImageConverter::compressFile(QFile::encodeName(isoPath).toStdString(),
                                              QFile::encodeName(ws.path(name)).toStdString(),
                                              ContainerFormat::Chd, 0, options, &error),
                 error.c_str());
    };
    // The two files differ only in hunk size: 8192 bytes hold four sectors, 2048 hold one. The
    // first must be picked for re-encoding and the second left alone; its capital suffix must not
    // hide it from the collection.
    writeChd(QStringLiteral("umds/bad.chd"), 8192);
    writeChd(QStringLiteral("umds/good.CHD"), 2048);
    const auto readFile = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The bytes are kept so that the end of the test can show the good file was not rewritten, not
    // even with equal content in another encoding.
    const QByteArray good = readFile(ws.path(QStringLiteral("umds/good.CHD")));
    QVERIFY(!good.isEmpty());
    AppSettings::instance()->setUmdFolders({ws.path(QStringLiteral("umds"))});
    quindle window;
    QTRY_VERIFY(!window.umdTab()->isBusy());
    // The table holds plain.iso and both CHDs. The count of 1 in the question further down
    // therefore means that the image and the good CHD were passed over.
    QTRY_COMPARE(window.umdTab()->images().size(), 3);

    QString asked;
    onNextModal([&asked](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        asked = box->text();
        box->checkBox()->setChecked(false); // replaced in place: no trash outside the workspace
        // The button is looked for by its label, so the label is part of what is tested: without a
        // match nothing is clicked and the box stays open.
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QLatin1String("Re-encode"))
                button->click();
        }
    });
    window.fixAllChds();
    QCOMPARE(asked, QStringLiteral("Re-encode 1 CHD file(s) for emulators?"));
    const QList<ProgressDialog *> jobs = window.findChildren<ProgressDialog *>();
    QCOMPARE(jobs.size(), 1);
    // The encoding runs in a worker thread and may take longer than the five seconds QTRY waits by
    // default, hence the minute.
    QTRY_VERIFY_WITH_TIMEOUT(jobs.first()->worker()->isFinished(), 60000);
    ImageDescription d;
    // The file is read again from disk under its old name, so the check covers the replacement as
    // well as the encoding.
    QVERIFY(describeImageFile(QFile::encodeName(ws.path(QStringLiteral("umds/bad.chd"))).toStdString(), &d));
    QVERIFY2(d.playsWell, d.playsBadlyBecause.c_str());
    QCOMPARE(readFile(ws.path(QStringLiteral("umds/good.CHD"))), good);
    // The job's dialog is closed first; the collection may then be busy taking in the changed
    // file, and the window must not go before that ends.
    jobs.first()->close();
    QTRY_VERIFY(!window.umdTab()->isBusy());
}

// A second start on the same data folder hands its arguments (and the desktop's activation
// token) to the first and ends; --startup-check takes no part.
void TestApp::secondStartHandsOver()
{
    TestWorkspace ws;
    ws.writeFile(QStringLiteral("quindle.ini"), QByteArray()); // a portable folder
    QTemporaryDir runtime;
    // A runtime folder has to be accessible to its owner alone, as the XDG base directory rules
    // ask.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ScopedEnv token("XDG_ACTIVATION_TOKEN");
    // The copy is taken after XDG_RUNTIME_DIR was set, so both child processes get the same
    // runtime folder as this one. The offscreen platform lets them start without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // It is held by pointer so that it can be ended in the middle of the test, which the last step
    // needs.
    auto first = std::make_unique<SingleInstance>(ws.path());
    QCOMPARE(first->start({}), SingleInstance::Role::First);
    QSignalSpy handed(first.get(), &SingleInstance::argumentsReceived);

    QProcess second;
    second.setWorkingDirectory(ws.path());
    QProcessEnvironment secondEnvironment = environment;
    // The token goes only into the second program's environment. Finding it in this process
    // further down shows that it was handed over with the arguments.
    secondEnvironment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-of-the-click"));
    second.setProcessEnvironment(secondEnvironment);
    second.start(QStringLiteral(QUINDLE_PROGRAM), {QStringLiteral("Lumen Drift.iso")});
    // The first instance lives in this process, whose event loop QTRY keeps turning while it waits
    // for the second program.
    QTRY_COMPARE_WITH_TIMEOUT(handed.count(), 1, 20000);
    QCOMPARE(handed.first().first().toStringList(), QStringList{QStringLiteral("Lumen Drift.iso")});
    QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-of-the-click"));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // Handing over counts as success, so the second program must end normally with 0.
    QCOMPARE(second.exitCode(), 0);
    // It opened nothing of the folder's.
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("library.db"))));
    QVERIFY(!QFile::exists(ws.path(QStringLiteral("userdata.db"))));

    // The start-up check runs on its own all the same.
    QProcess check;
    check.setWorkingDirectory(ws.path());
    check.setProcessEnvironment(environment);
    check.start(QStringLiteral(QUINDLE_PROGRAM), {QStringLiteral("--startup-check")});
    QTRY_COMPARE_WITH_TIMEOUT(check.state(), QProcess::NotRunning, 60000);
    QVERIFY2(check.readAllStandardOutput().contains("Settings: "), qPrintable(check.readAllStandardError()));
    // Still the one message from before: the start-up check ran beside a live first instance and
    // sent it nothing.
    QCOMPARE(handed.count(), 1);

    // Once the first has ended, the next start is the first.
    first.reset();
    // The same folder is used again, so this fails if the ended instance left anything behind that
    // still claims it.
    SingleInstance next(ws.path());
    QCOMPARE(next.start({}), SingleInstance::Role::First);
}

// The macro builds a QApplication, which the windows need, and runs the slots. The .moc file is
// included because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestApp)
#include "test_app.moc"
