// Help → About and Tools → "Update game catalogue…" in the main window.
#include "core/catalogue/catalogueupdate.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "gui/app/quindle.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/catalogue/updatecataloguedialog.h"
#include "gui/collection/umdwidget.h"
#include "gui/common/appsettings.h"
#include "gui/jobs/progressdialog.h"
#include "testworkspace.h"

#include "modalcloser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>

namespace
{
QByteArray datOf(const QList<std::pair<const char *, const char *>> &dumps)
{
    QByteArray text;
    for (const auto &[name, crc] : dumps)
        text += QStringLiteral("game (\n\tname \"%1\"\n\trom ( name \"%1.iso\" size 2048 crc %2 )\n)\n")
                    .arg(QLatin1String(name), QLatin1String(crc))
                    .toUtf8();
    return text;
}

// Returns the raw bytes, so that comparisons are byte for byte. A file that cannot be opened gives
// an empty array, the same as an empty file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Against kNew, the first entry is identical, and the second keeps its CRC 22222222 but has its
// name spelt differently. CRC 33333333 is absent here, which is what keeps the cached image
// unverified until an update.
const QList<std::pair<const char *, const char *>> kOld{{"Lumen Drift (Europe)", "11111111"},
                                                        {"Harbor Lights (USA)", "22222222"}};
// The update test's expected numbers come from this list: three entries, one with a new CRC and
// one renamed under an old CRC. Adding or removing an entry also moves the line number expected
// for the malformed dump list.
const QList<std::pair<const char *, const char *>> kNew{{"Lumen Drift (Europe)", "11111111"},
                                                        {"Harbour Lights (USA)", "22222222"},
                                                        {"Pixel Paddle (USA)", "33333333"}};

// The main window over a catalogue built from kOld, in the portable layout of the
// workspace or in an installed one inside it, with one image in the cache whose
// CRC only the new list knows.
class CatalogueFixture
{
public:
    explicit CatalogueFixture(bool installed)
    {
        // The layout has to be settled first: shippedCatalogue() and userCatalogue() both derive
        // their paths from m_locations, and the settings written further down go to whichever
        // instance is current by then.
        m_locations = Locations::portable();
        if (installed) {
            m_locations.layout = Locations::Layout::Installed;
            m_locations.settingsFile = m_ws.path(QStringLiteral("config/quindle/quindle.ini"));
            m_locations.userDataFolder = m_ws.path(QStringLiteral("user/quindle"));
            m_locations.cacheFile = m_ws.path(QStringLiteral("user/quindle/userdata.db"));
            m_locations.sharedDataFolder = m_ws.path(QStringLiteral("prefix/share/quindle"));
            QVERIFY(m_locations.createFolders());
            Locations::setCurrent(m_locations);
            AppSettings::resetInstance(m_locations.settingsFile);
        }
        // The catalogue is built before the window exists, so the window starts with the old list.
        // Its bytes are kept straight away, as the reference for shippedUnchanged().
        Catalogue::Sources sources;
        sources.dumps = m_ws.writeFile(QStringLiteral("old.dat"), datOf(kOld));
        QString error;
        QVERIFY2(Catalogue::build(sources, m_ws.path(shippedCatalogue()), &error), qPrintable(error));
        m_shippedBytes = contents(m_ws.path(shippedCatalogue()));

        QDir().mkpath(m_ws.path(QStringLiteral("umds")));
        AppSettings::instance()->setValue(SettingsKeys::umdPaths, m_ws.path(QStringLiteral("umds")));
        window = std::make_unique<quindle>();
        // The window's own first scan must be over before the cache row is inserted; the refresh
        // below then makes the table take the row in.
        QTRY_VERIFY(!window->umdTab()->isBusy());
        // An image the first scan has read: cached, under the UMD folder.
        execOrFail(collectionDb(),
                   {QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available) "
                                   "VALUES ('%1',1,1,'33333333',1)")
                        .arg(m_ws.path(QStringLiteral("umds/x.iso")))});
        window->umdTab()->RefreshUmd();
        QTRY_VERIFY(!window->umdTab()->isBusy());
    }
    ~CatalogueFixture()
    {
        // The order matters: the window goes first because it works on the open databases, then
        // the connections are closed, and the workspace is destroyed after this body, as a member.
        // The portable locations are put back last, so an installed layout does not carry over
        // into the next test.
        window.reset();
        closeDatabases();
        Locations::setCurrent(Locations::portable());
    }

    // The path is relative to the workspace, so callers pass it through m_ws.path().
    QString shippedCatalogue() const
    {
        return m_locations.catalogueReadOnly() ? QStringLiteral("prefix/share/quindle/database.db")
                                               : QStringLiteral("data/database.db");
    }
    // Where an import goes.
    QString userCatalogue() const { return QFileInfo(m_locations.userCatalogue()).absoluteFilePath(); }
    bool shippedUnchanged() const { return contents(m_ws.path(shippedCatalogue())) == m_shippedBytes; }
    // The images the table shows as verified (unknown ones are listed too).
    int tableRows() const
    {
        const QAbstractItemModel *model =
            window->umdTab()->findChild<QTreeView *>(QStringLiteral("umdList"))->model();
        // Counts the top-level rows whose status is Verified. A view that has no model yet counts
        // as 0, so the function can be polled while the table is being reloaded.
        int verified = 0;
        if (!model)
            return 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            verified += model->index(row, umdTableModel::StatusColumn).data(umdTableModel::StatusRole).toInt() ==
                        int(CollectionImages::Status::Verified);
        }
        return verified;
    }
    const TestWorkspace &ws() const { return m_ws; }

    // Chooses the files in the dialog and waits for the import's progress dialog to finish.
    ProgressDialog *update(const QString &dumps, const QString &genre = QString())
    {
        // Stands in for the file dialog: the click on the browse button below gets this path at
        // once. The genre path does not pass through here but is typed into its field.
        UpdateCatalogueDialog::setFileChooser([dumps](QWidget *, const QString &) { return dumps; });
        // Has to be registered before the action is triggered, because the modal dialog holds up
        // that call until this handler has pressed the update button.
        onNextModal([genre](QWidget *modal) {
            auto *dialog = qobject_cast<UpdateCatalogueDialog *>(modal);
            QVERIFY(dialog);
            auto *update = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
            QVERIFY(!update->isEnabled()); // no dump list yet
            dialog->findChild<QPushButton *>(QStringLiteral("dumpsBrowse"))->click();
            QVERIFY(update->isEnabled());
            if (!genre.isEmpty())
                dialog->findChild<QLineEdit *>(QStringLiteral("genreEdit"))->setText(genre);
            update->click();
        });
        QMetaObject::invokeMethod(window.get(), "on_actionUpdate_Catalogue_triggered");
        // The chooser is static and would outlive this call, so it is cleared as soon as the
        // dialog is done.
        UpdateCatalogueDialog::setFileChooser({});
        // Exactly one progress dialog is expected, so a fixture can be updated once; with none, or
        // with several, the caller gets null. The dialog returned belongs to the window and must
        // not be used after the fixture is gone.
        const auto dialogs = window->findChildren<ProgressDialog *>();
        if (dialogs.size() != 1)
            return nullptr;
        ProgressDialog *progress = dialogs.first();
        if (!QTest::qWaitFor([progress] { return !progress->isRunning(); }, 30000))
            return nullptr;
        // Delivers what the end of the job may have left queued, so that callers read the final
        // texts.
        QCoreApplication::processEvents();
        return progress;
    }

    // Declared ahead of m_ws, it would by default be destroyed after the workspace; the destructor
    // therefore resets it explicitly.
    std::unique_ptr<quindle> window;

private:
    TestWorkspace m_ws;
    Locations m_locations;
    QByteArray m_shippedBytes;
};

QString statusOf(const ProgressDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("lCurrentInformations"))->text();
}

QString logOf(const ProgressDialog *dialog)
{
    return dialog->findChild<QPlainTextEdit *>(QStringLiteral("pteErrors"))->toPlainText();
}
} // namespace

class TestAppCatalogue : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row. The tests compare whole English messages, so the
    // locale of the machine must not affect them.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void aboutNamesTheFilesAndLicences();
    void updateReplacesTheCatalogueInUse_data();
    void updateReplacesTheCatalogueInUse();
    void malformedListChangesNothing_data();
    void malformedListChangesNothing();
};

void TestAppCatalogue::aboutNamesTheFilesAndLicences()
{
    CatalogueFixture fixture(false);
    QString text;
    // The handler runs while the About dialog is open: it copies the text and then rejects the
    // dialog, which lets the triggering call return with text already filled.
    onNextModal([&text](QWidget *dialog) {
        text = dialog->findChild<QLabel *>(QStringLiteral("aboutText"))->text();
        qobject_cast<QDialog *>(dialog)->reject();
    });
    QMetaObject::invokeMethod(fixture.window.get(), "on_actionAbout_triggered");
    for (const QString &expected :
         {QStringLiteral("quindle " QUINDLE_VERSION), fixture.ws().path(QStringLiteral("quindle.ini")),
          fixture.ws().path(QStringLiteral("userdata.db")),
          fixture.ws().path(QStringLiteral("data/database.db")),
          QStringLiteral("libretro-database contributors"), QStringLiteral("CC BY-SA 4.0"),
          QStringLiteral("flag-icons (MIT")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in ") + text));
}

void TestAppCatalogue::updateReplacesTheCatalogueInUse_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("portable: data/ beside the settings") << false;
    QTest::newRow("installed: the user's data folder") << true;
}

void TestAppCatalogue::updateReplacesTheCatalogueInUse()
{
    QFETCH(bool, installed);
    CatalogueFixture fixture(installed);
    QCOMPARE(fixture.tableRows(), 0); // the old catalogue does not know the image

    const QString dat = fixture.ws().writeFile(QStringLiteral("new.dat"), datOf(kNew));
    ProgressDialog *progress = fixture.update(dat);
    QVERIFY(progress);
    // From kOld to kNew: CRC 33333333 is new, 22222222 changes from "Harbor Lights" to "Harbour
    // Lights", and 11111111 stays as it was, which gives 3 releases, 1 new, 1 changed.
    QCOMPARE(statusOf(progress), QStringLiteral("Game catalogue updated: 3 releases, 1 new, 1 changed"));
    QCOMPARE(fixture.window->statusBar()->currentMessage(),
             QStringLiteral("Game catalogue updated: 3 releases, 1 new, 1 changed"));
    // The table follows the new catalogue at once, and the program reads the new file.
    QTRY_COMPARE(fixture.tableRows(), 1);
    QCOMPARE(QFileInfo(gameDb().databaseName()).absoluteFilePath(), fixture.userCatalogue());
    // The details panel reads through that connection: it must see the new rows, not the replaced file's.
    QSqlQuery releases(QStringLiteral("SELECT count(*) FROM isospsp"), gameDb());
    QVERIFY(releases.next());
    QCOMPARE(releases.value(0).toInt(), 3);
    // The trailing wildcard also matches journals or temporary copies named after the database, so
    // this fails if the import leaves one behind.
    QCOMPARE(QDir(QFileInfo(fixture.userCatalogue()).path())
                 .entryList({QStringLiteral("database.db*")}, QDir::Files),
             QStringList{"database.db"});
    // In the installed layout the import goes to the user's folder, and the read-only catalogue
    // must keep its bytes. In the portable layout the import replaces the file in data/ itself, so
    // there is nothing to compare.
    if (installed)
        QVERIFY(fixture.shippedUnchanged());
}

void TestAppCatalogue::malformedListChangesNothing_data()
{
    QTest::addColumn<QByteArray>("dumps");
    QTest::addColumn<QByteArray>("genre");
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("where");
    QTest::newRow("dump list") << QByteArray(datOf(kNew) + "game (\n\tname \"X\n)\n") << QByteArray()
                               << "dumps"
                               << ", line 14:";
    QTest::newRow("genre list") << datOf(kNew) << QByteArray("game (\n\tname \"X\"\n\tgenre\n)\n") << "genre"
                                << ", line 3:";
}

void TestAppCatalogue::malformedListChangesNothing()
{
    QFETCH(QByteArray, dumps);
    QFETCH(QByteArray, genre);
    QFETCH(QString, broken);
    QFETCH(QString, where);
    CatalogueFixture fixture(false);
    // Taken after the window is up and before the update, so a difference later on can be put down
    // to the import.
    const QByteArray before = contents(fixture.userCatalogue());

    const QString dumpsFile = fixture.ws().writeFile(QStringLiteral("dumps.dat"), dumps);
    const QString genreFile =
        genre.isEmpty() ? QString() : fixture.ws().writeFile(QStringLiteral("genre.dat"), genre);
    ProgressDialog *progress = fixture.update(dumpsFile, genreFile);
    QVERIFY(progress);
    QCOMPARE(statusOf(progress), QStringLiteral("The game catalogue was not changed."));
    // The message must name the file that is broken, by its full path, followed directly by the
    // line.
    const QString reported = (broken == QLatin1String("dumps") ? dumpsFile : genreFile) + where;
    QVERIFY2(logOf(progress).contains(reported), qPrintable(logOf(progress)));
    QCOMPARE(contents(fixture.userCatalogue()), before);
    QCOMPARE(fixture.tableRows(), 0);
    // No name filter this time: any extra file in the folder, such as a half-built catalogue,
    // fails the test.
    QCOMPARE(QDir(fixture.ws().path(QStringLiteral("data"))).entryList(QDir::Files),
             QStringList{"database.db"});
}

QTEST_MAIN(TestAppCatalogue)
#include "tst_appcatalogue.moc"
