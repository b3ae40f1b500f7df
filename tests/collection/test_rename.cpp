// The rename tool against real files, a real catalogue and a real collection cache.

#include "hiddentext.h"
#include "modalcloser.h"
#include "testworkspace.h"
#include "textfit.h"

#include "core/collection/collectionimages.h"
#include "core/collection/renametemplate.h"
#include "gui/collection/renamedialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

namespace
{

// With the default CatalogueEntry and an .iso file this gives "0042.01 - Sample Game (EU).iso".
// The first entry of the templates menu must insert the same text, which menusAppendTokensAtTheEnd
// compares, so the constant and the menu change together.
const QString kTemplate1 = QStringLiteral("%id.%in - %tl (%rs)%ex");

// The defaults describe one complete release, so a test sets just the fields it is about. A test
// with two different games must also change gameId, because identify() replaces the title and
// region stored under an id that is used again.
struct CatalogueEntry {
    uint gameId = 42;
    uint isoNumber = 1;
    QString title = QStringLiteral("Sample Game");
    QString discId = QStringLiteral("ULES-00042");
    QString region = QStringLiteral("Europe");
    QString firmware = QStringLiteral("1.50");
    QString dumpName;
};

// Values go to the question marks by position, so the list must follow the order of the
// placeholders. A failing statement ends the whole program through qFatal: with the setup broken,
// the comparisons that follow would say nothing about the dialog.
void execBound(const QSqlDatabase &db, const QString &statement, const QVariantList &values)
{
    QSqlQuery query(db);
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        qFatal("SQL failed: %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
}

// A catalogue release for the file and the cache row that identifies the file as it.
// Returns the cache row id.
qlonglong identify(const QString &path, const CatalogueEntry &entry = CatalogueEntry(), bool available = true)
{
    // The counter is static and runs on across tests, so no two calls share a CRC: the first gives
    // C0DE0001, the second C0DE0002. The value a file gets therefore depends on what ran before,
    // and a test should not expect a particular one.
    static uint serial = 0;
    const QString crc = QString::asprintf("%08X", 0xC0DE0000u + ++serial);
    // OR REPLACE lets several files belong to one game, as in listsSubfolderImagesAndSkipsClashes,
    // where three calls use id 42. The last call's title and region then hold for the earlier
    // files too.
    execBound(gameDb(), QStringLiteral("INSERT OR REPLACE INTO advpsp (id,title,region) VALUES (?,?,?)"),
              {entry.gameId, entry.title, entry.region});
    // The release points to its game through gameid. Its CRC is the one stored in the cache row
    // below, and that shared value is what makes the file at path count as this release.
    execBound(
        gameDb(),
        QStringLiteral("INSERT INTO isospsp (crc,isotype,gameid,firmware,discid,isonumber,grouprelease) "
                       "VALUES (?,'ISO',?,?,?,?,?)"),
        {crc, entry.gameId, entry.firmware, entry.discId, entry.isoNumber, entry.dumpName});
    // Time and size are fixed numbers, not read from the file, so the row can also describe a path
    // where no file exists. Passing available as false stores 0, for a row whose file is not at
    // hand.
    QSqlQuery query(collectionDb());
    query.prepare(QStringLiteral(
        "INSERT INTO cache (path,lastmodified,filesize,crc32,available) VALUES (?,1700000000,1,?,?)"));
    query.addBindValue(path);
    query.addBindValue(crc);
    query.addBindValue(available ? 1 : 0);
    if (!query.exec())
        qFatal("cache insert failed: %s", qPrintable(query.lastError().text()));
    // The id has to come from the query that did the insert. It stays the same when a rename
    // changes the path, so a test can keep it and ask cachedPath() later where the row points.
    return query.lastInsertId().toLongLong();
}

// Looks the row up by id and not by path, since the path is the thing a run changes. A failed
// query and an absent row both give "<no row>", so a comparison that fails shows readable text and
// not an empty string.
QString cachedPath(qlonglong id)
{
    QSqlQuery query(collectionDb());
    query.prepare(QStringLiteral("SELECT path FROM cache WHERE id=?"));
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).toString();
}

// A workspace with an open catalogue and cache whose UMD folders are the given ones.
class RenameWorkspace : public TestWorkspace
{
public:
    // Has to be built before the dialog, which has its rows as soon as it is constructed and takes
    // the folders from the settings. Declared first in a test, it is also destroyed last, after
    // the dialog that works on its databases.
    explicit RenameWorkspace(const QStringList &folders = {QStringLiteral("umd")})
    {
        QStringList absolute;
        for (const QString &folder : folders) {
            QDir().mkpath(path(folder));
            absolute << path(folder);
        }
        AppSettings::instance()->umdfolders = absolute;
        // QVERIFY would merely return from this constructor and let the test carry on without
        // databases, so the program is stopped here.
        if (!openDatabases())
            qFatal("cannot open the databases");
    }
};

// Finds the button by its object name, which must match the one set in the dialog. An unknown name
// gives a null pointer, and the callers use the result directly.
QPushButton *button(renamedialog &dialog, const char *name)
{
    return dialog.findChild<QPushButton *>(QLatin1String(name));
}

QTreeWidget *list(renamedialog &dialog)
{
    return dialog.findChild<QTreeWidget *>(QStringLiteral("umdlist"));
}

// Returns the texts from top to bottom as copies, so a list taken before a run can still be
// compared after the run has given the rows new names.
QStringList columnTexts(renamedialog &dialog, int column)
{
    QStringList texts;
    for (int i = 0; i < list(dialog)->topLevelItemCount(); ++i)
        texts << list(dialog)->topLevelItem(i)->text(column);
    return texts;
}

QStringList rowTexts(renamedialog &dialog)
{
    return columnTexts(dialog, renamedialog::FileColumn);
}

// Entry i belongs to entry i of rowTexts(). The column does not always hold a file name: it is
// empty for a known file while there is no template, and it can hold a reason such as "not in
// catalogue".
QStringList previewTexts(renamedialog &dialog)
{
    return columnTexts(dialog, renamedialog::NewNameColumn);
}

// The tick is the check state of column 0. A row counts when it is fully checked, so a partly
// checked one would add 0.
int checkedRows(renamedialog &dialog)
{
    int checked = 0;
    for (int i = 0; i < list(dialog)->topLevelItemCount(); ++i)
        checked += list(dialog)->topLevelItem(i)->checkState(0) == Qt::Checked ? 1 : 0;
    return checked;
}

// The name must match exactly one row, otherwise the program stops, because ticking nothing or the
// wrong twin would make the later result meaningless. After a run the rows carry the new names, so
// a second tick() has to use those.
void tick(renamedialog &dialog, const QString &fileName)
{
    const QList<QTreeWidgetItem *> items = list(dialog)->findItems(fileName, Qt::MatchExactly, 0);
    if (items.size() != 1)
        qFatal("no single row %s", qPrintable(fileName));
    items.first()->setCheckState(0, Qt::Checked);
}

QLineEdit *edit(renamedialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit"));
}

// Types the template key by key, so the dialog sees the same series of changes as with a user and
// the preview has to keep up with them.
void setTemplate(renamedialog &dialog, const QString &text)
{
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    // Keys are inserted at the cursor, so without clearing first a second template would be mixed
    // into the previous one.
    edit->clear();
    // A control character cannot be typed, only pasted.
    const bool typed = std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; });
    // Sent as keys, these characters would act and not be entered: Escape closes a dialog and Tab
    // moves the focus. So "%tl\t%ex", with a tab of 0x09, goes in through setText, while "%tl%ex"
    // is typed.
    if (typed)
        QTest::keyClicks(edit, text);
    else
        edit->setText(text);
}

// What the summary at the end of a run showed.
struct Summary {
    // The fields are copied out while the summary is open, as its widgets may be gone once it has
    // been closed. A label the summary does not have leaves its field empty.
    QString title;
    QString text;
    QString failedLabel; // empty when no line failed
    QStringList failed;  // the lines of the failed files, as shown
    bool modal = false;
    int otherWindows = 0; // dialogs open beside it
};

// Presses Start as the user does and returns the texts of the summaries that came
// up (message boxes too, should any come).
QStringList pressStart(renamedialog &dialog, QStringList *titles = nullptr,
                       QList<Summary> *summaries = nullptr)
{
    // The handler below runs inside the mouse click, and these locals are read straight after it.
    // That is why it may capture them by reference.
    QList<Summary> seen;
    ModalCloser closer{{QMessageBox::Ok}};
    // Must be registered before the click. The summary is modal and waits for an answer, so a
    // handler set afterwards would come too late to close it.
    closer.onOtherDialog([&](QDialog *box) {
        Summary summary;
        summary.title = box->windowTitle();
        summary.modal = box->isModal();
        if (const auto *text = box->findChild<QLabel *>(QStringLiteral("renamedLabel")))
            summary.text = text->text();
        if (const auto *label = box->findChild<QLabel *>(QStringLiteral("failedLabel")))
            summary.failedLabel = label->text();
        // One line of the browser is one failed file. The split happens only if the browser
        // exists, because splitting an empty text would give a list with one empty entry, while a
        // summary without failures must leave this list empty.
        if (const auto *lines = box->findChild<QTextBrowser *>(QStringLiteral("failedList")))
            summary.failed = lines->toPlainText().split(QLatin1Char('\n'));
        // The summary is itself a direct child dialog of the tool, so it is taken off the count:
        // one child found means 0 other windows.
        summary.otherWindows =
            int(dialog.findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly).size()) - 1;
        seen << summary;
        // Pressing Ok is what ends the summary and lets the click below return. A summary without
        // a button box or an Ok button would break the test here.
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    // The whole run, summary included, takes place within this click, so the results can be read
    // on the next line without waiting.
    QTest::mouseClick(button(dialog, "startButton"), Qt::LeftButton);
    QStringList texts = closer.texts();
    // The caller's list is emptied first, so it can be passed to several runs without keeping old
    // titles.
    if (titles) {
        titles->clear();
        for (const SeenBox &box : closer.boxes())
            *titles << box.title;
    }
    // Message boxes come first and summaries after them, whatever order they appeared in. Tests
    // compare the whole list with a single text, so an unexpected message box makes them fail even
    // when the summary is right. If nothing came up, the list is empty.
    for (const Summary &summary : seen) {
        texts << summary.text;
        if (titles)
            *titles << summary.title;
    }
    if (summaries)
        *summaries = seen;
    return texts;
}

// Windows the tool left open after a run.
QList<QDialog *> errorDialogs(renamedialog &dialog)
{
    return dialog.findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly);
}

// A file that cannot be opened gives "<missing>" and not an empty array, so a lost file is told
// apart from an empty one.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden files are included, so a file renamed to a name with a leading dot would still be
// noticed; folders are left out. The sort by name puts capitals before small letters, which is why
// expected lists read "Sample Game.iso", "c.iso".
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot once for every
// row of its _data partner. The name tests call the naming functions directly; the dialog tests
// build a workspace, put files, catalogue and cache rows in place, open the dialog, press Start
// and then compare the disk, the cache, the list and the summary. The settings object and the
// application font are shared by the process, so a test that changes them has to put them back.
class RenameTest : public QObject
{
    Q_OBJECT

private slots:
    void newName_data();
    void newName();
    void dumpNameToken_data();
    void dumpNameToken();
    void plainFileName_data();
    void plainFileName();

    void menusAppendTokensAtTheEnd();
    void listOrderedByFolderThenName();
    void onlyImagesListed_data();
    void onlyImagesListed();
    void iconsOnlyForExactSuffixes();
    void previewShowsTheNewNames();
    void tickFilesTicksOnlyThose();
    void noTextCut_data();
    void noTextCut();

    void renamesOneFile_data();
    void renamesOneFile();
    void renamesToTheDumpName();
    void previewIsWhatTheRunDoes_data();
    void previewIsWhatTheRunDoes();
    void renamesEveryImageFormat_data();
    void renamesEveryImageFormat();
    void modifiedImageNamesAreMarked();
    void nameLeftFreeByAnotherIsTaken();
    void refusedNamesLeaveTheFileAlone_data();
    void refusedNamesLeaveTheFileAlone();
    void templateWithoutVariablesRenamesOnlyTheFirst();
    void unidentifiedFilesAreReported();
    void modifiedImagesAreRenamedAfterTheirGame();
    void failedCacheUpdateUndoesTheRename();
    void worksBeforeAnyTableRefresh();
    void stateAfterRun();
    void emptyTemplateDoesNothing();
    void controlsLockedDuringRun();
    void errorDialogListsTheLines();
    void listsSubfolderImagesAndSkipsClashes();
    void hostileNamesMakePlainFileNames_data();
    void hostileNamesMakePlainFileNames();
};

// The values of a row follow the order of the columns and must have exactly their types, hence 42u
// for a uint column. Disc id and firmware are no columns: newName() fixes them at ULES-00042 and
// 1.50.
void RenameTest::newName_data()
{
    QTest::addColumn<QString>("nameTemplate");
    QTest::addColumn<uint>("gameId");
    QTest::addColumn<uint>("isoNumber");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");

    const QString title = QStringLiteral("Sample Game");
    const QString europe = QStringLiteral("Europe");
    const QString iso = QStringLiteral("iso");
    QTest::newRow("worked example") << kTemplate1 << 42u << 1u << title << europe << iso
                                    << "0042.01 - Sample Game (EU).iso";
    QTest::newRow("disc id template") << "%id.%in - %tl (%dc)%ex" << 42u << 1u << title << europe << iso
                                      << "0042.01 - Sample Game (ULES-00042).iso";
    // The template contains %ex, yet the extension appears twice. What counts is how the finished
    // name ends: "JP" is not ".cso", so ".cso" is added once more.
    QTest::newRow("every token") << "%id|%in|%tl|%dc|%rg|%fw|%ex|%rs" << 7u << 3u << title << "Japan"
                                 << "cso"
                                 << "0007|03|Sample Game|ULES-00042|Japan|1.50|.cso|JP.cso";
    // The id is cut to four digits and the iso number to two, from the right: 12345 becomes 2345
    // and 123 becomes 23. Shorter numbers are filled with zeros, as the next row shows with 0000
    // and 00.
    QTest::newRow("long numbers keep their last digits")
        << "%id.%in" << 12345u << 123u << title << europe << iso << "2345.23.iso";
    QTest::newRow("zero") << "%id.%in" << 0u << 0u << title << europe << iso << "0000.00.iso";
    QTest::newRow("tokens repeat") << "%tl %tl%ex" << 1u << 1u << "A" << europe << iso << "A A.iso";
    QTest::newRow("no tokens") << "fixed name" << 1u << 1u << title << europe << iso << "fixed name.iso";
    QTest::newRow("tokens are case-sensitive")
        << "%ID %Tl %EX" << 1u << 1u << title << europe << iso << "%ID %Tl %EX.iso";
    // A region the table does not know gives an empty code and not an error, so the brackets of
    // the template stay behind as "()".
    QTest::newRow("region outside the table") << "(%rs)" << 1u << 1u << title << "Atlantis" << iso << "().iso";
    QTest::newRow("empty region") << "(%rs)" << 1u << 1u << title << "" << iso << "().iso";
    QTest::newRow("region lookup is case-sensitive")
        << "(%rs)" << 1u << 1u << title << "europe" << iso << "().iso";
    // The catalogue may hold the flag name or the country name; "German" and "Germany" both have
    // to give DE.
    QTest::newRow("catalogue flag name German") << "(%rs)" << 1u << 1u << title << "German" << iso << "(DE).iso";
    QTest::newRow("Germany") << "(%rs)" << 1u << 1u << title << "Germany" << iso << "(DE).iso";
    QTest::newRow("South Korea is KS") << "(%rs)" << 1u << 1u << title << "South Korea" << iso << "(KS).iso";
    QTest::newRow("USA") << "(%rs)" << 1u << 1u << title << "USA" << iso << "(US).iso";
    QTest::newRow("suffix keeps its case") << "%tl%ex" << 1u << 1u << title << europe << "Iso"
                                           << "Sample Game.Iso";
    // For a file without a suffix %ex still gives its dot, so the name ends in "Game." with
    // nothing after it.
    QTest::newRow("no suffix") << "%tl%ex" << 1u << 1u << title << europe << ""
                               << "Sample Game.";
    QTest::newRow("slash in title") << "%tl%ex" << 1u << 1u << "AC/DC Live" << europe << iso
                                    << "AC-DC Live.iso";
    QTest::newRow("backslash in title")
        << "%tl%ex" << 1u << 1u << "Up\\Down" << europe << iso << "Up-Down.iso";
    // Only the separators are replaced, each by a hyphen, so the value can no longer lead into
    // another folder. The dots stay, and a name starting with one is turned down later by the
    // dialog, as refusedNamesLeaveTheFileAlone shows.
    QTest::newRow("parent folder in title")
        << "%tl%ex" << 1u << 1u << "../../etc/x" << europe << iso << "..-..-etc-x.iso";
    QTest::newRow("slash in region") << "%rg" << 1u << 1u << title << "USA/Canada" << iso << "USA-Canada.iso";
    // An image never loses its extension: without %ex the file's own is kept.
    QTest::newRow("without %ex the extension stays") << "%tl" << 1u << 1u << title << europe << "CHD"
                                                     << "Sample Game.CHD";
    // A typed extension that differs from the file's own does not replace it. The zso file becomes
    // "Sample Game.iso.zso", so its name still tells its real format.
    QTest::newRow("another extension typed") << "%tl.iso" << 1u << 1u << title << europe << "zso"
                                             << "Sample Game.iso.zso";
    // The comparison with the file's own extension ignores case: ".ISO" already stands for "iso",
    // so nothing is added and the typed spelling remains.
    QTest::newRow("own extension typed") << "%tl.ISO" << 1u << 1u << title << europe << "iso"
                                         << "Sample Game.ISO";
    // Filled in order: a title holding a later token gets it filled, an earlier one stays.
    QTest::newRow("later token in a value") << "%tl" << 1u << 1u << "Best of %rs"
                                            << "Japan" << iso << "Best of JP.iso";
    // By the time %tl puts "Best of %id" into the name, the step for %id is over, so the text
    // stays. In the row above, %rs comes after %tl and is therefore filled inside the title.
    // Changing the order of the replacements changes both results.
    QTest::newRow("earlier token in a value") << "%tl" << 1u << 1u << "Best of %id"
                                              << "Japan" << iso << "Best of %id.iso";
}

void RenameTest::newName()
{
    QFETCH(QString, nameTemplate);
    QFETCH(uint, gameId);
    QFETCH(uint, isoNumber);
    QFETCH(QString, title);
    QFETCH(QString, region);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);

    // Only the values the rows use are filled in. The dump name stays empty, since none of these
    // templates contains %dn.
    RenameValues values;
    values.gameId = gameId;
    values.isoNumber = isoNumber;
    values.title = title;
    values.discId = QStringLiteral("ULES-00042");
    values.region = region;
    values.firmware = QStringLiteral("1.50");
    QCOMPARE(buildNewName(nameTemplate, values, suffix), expected);
}

void RenameTest::dumpNameToken_data()
{
    QTest::addColumn<QString>("nameTemplate");
    QTest::addColumn<QString>("dumpName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("as the dump list writes it") << "%dn%ex"
                                                << "Call of Duty - Roads to Victory (Germany)"
                                                << "Call of Duty - Roads to Victory (Germany).iso";
    QTest::newRow("with other tokens") << "%id - %dn [%dc]%ex"
                                       << "Sample Game (Europe) (En,Fr)"
                                       << "0042 - Sample Game (Europe) (En,Fr) [ULES-00042].iso";
    QTest::newRow("slash made safe") << "%dn%ex"
                                     << "AC/DC Live (Europe)"
                                     << "AC-DC Live (Europe).iso";
    // An empty dump name falls back to the title, so %dn gives "Sample Game" and not a bare
    // ".iso".
    QTest::newRow("catalogue without dump names") << "%dn%ex"
                                                  << ""
                                                  << "Sample Game.iso";
}

void RenameTest::dumpNameToken()
{
    QFETCH(QString, nameTemplate);
    QFETCH(QString, dumpName);
    QFETCH(QString, expected);
    RenameValues values;
    values.gameId = 42;
    values.isoNumber = 1;
    values.title = QStringLiteral("Sample Game");
    values.discId = QStringLiteral("ULES-00042");
    values.region = QStringLiteral("Europe");
    values.dumpName = dumpName;
    QCOMPARE(buildNewName(nameTemplate, values, QStringLiteral("iso")), expected);
}

void RenameTest::plainFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("ordinary") << "0042.01 - Sample Game (EU).iso" << true;
    // Three dots and more text make an ordinary name; just the whole names "." and "..", which
    // stand for folders, are refused. That the file would be hidden is a separate check with its
    // own message in the dialog.
    QTest::newRow("dots inside") << "...iso" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("sub folder") << "sub/game.iso" << false;
    QTest::newRow("parent folder") << "../game.iso" << false;
    // The row has no condition on the platform: a backslash is refused as a separator also where
    // the file system would accept it in a name.
    QTest::newRow("backslash") << "sub\\game.iso" << false;
}

void RenameTest::plainFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(isPlainFileName(name), plain);
}

void RenameTest::menusAppendTokensAtTheEnd()
{
    RenameWorkspace ws;
    renamedialog dialog;
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit"));

    const QList<QAction *> variables = button(dialog, "variableButton")->menu()->actions();
    QStringList texts;
    for (QAction *action : variables)
        texts << action->text();
    // Compares the complete menu in order, so a new token has to be added here and in the joined
    // text below.
    QCOMPARE(texts, QStringList({"(%id) Game ID", "(%in) Iso number", "(%tl) Game Title", "(%dc) Disc ID",
                                 "(%rg) Region", "(%rs) Region small (US,JP,EU)", "(%fw) Firmware",
                                 "(%ex) Extension (.cso,.iso)", "(%dn) Dump name"}));

    // The leading "x" shows that a token is added to the text already there and does not replace
    // it.
    edit->setText(QStringLiteral("x"));
    for (QAction *action : variables) {
        edit->setCursorPosition(0); // the token still goes to the end
        action->trigger();
    }
    QCOMPARE(edit->text(), QStringLiteral("x%id%in%tl%dc%rg%rs%fw%ex%dn"));

    const QList<QAction *> templates = button(dialog, "templatesButton")->menu()->actions();
    QCOMPARE(templates.size(), 3);
    QCOMPARE(templates[0]->text(), "<Game ID>.<Isonumber> - <Game tittle> (<Region small>)<Extension>");
    QCOMPARE(templates[1]->text(), "<Game ID>.<Isonumber> - <Game tittle> (<discID>)<Extension>");
    QCOMPARE(templates[2]->text(), "<Dump name><Extension>");
    // The line edit still holds the long text from the token menu. That it equals the template
    // afterwards shows that a template replaces the text, unlike a token.
    templates[0]->trigger();
    QCOMPARE(edit->text(), kTemplate1);
    templates[1]->trigger();
    QCOMPARE(edit->text(), QStringLiteral("%id.%in - %tl (%dc)%ex"));
    templates[2]->trigger();
    QCOMPARE(edit->text(), QStringLiteral("%dn%ex"));
}

void RenameTest::listOrderedByFolderThenName()
{
    RenameWorkspace ws({QStringLiteral("zeta"), QStringLiteral("alpha")});
    // A missing folder adds nothing; settings order beats name order.
    AppSettings::instance()->umdfolders = QStringList{ws.path("zeta"), ws.path("missing"), ws.path("alpha")};
    ws.writeFile("zeta/b.iso", "1");
    // The capital A tests the sort: inside a folder case is ignored, giving A, b, c and below y
    // before Z. A plain comparison of characters would put Z first.
    ws.writeFile("zeta/A.cso", "2");
    ws.writeFile("zeta/c.7so", "3");
    // Missing from the expected rows, because files of sub-folders are not listed unless
    // includeSubfolders is switched on.
    ws.writeFile("zeta/sub/deep.iso", "4");
    ws.writeFile("alpha/Z.iso", "5");
    ws.writeFile("alpha/y.iso", "6");

    renamedialog dialog;
    QCOMPARE(rowTexts(dialog), QStringList({"A.cso", "b.iso", "c.7so", "y.iso", "Z.iso"}));
    // The row shows the bare file name, while the user role of column 0 holds the full path. The
    // path is what tells files of the same name in different folders apart.
    QCOMPARE(list(dialog)->topLevelItem(0)->data(0, Qt::UserRole).toString(), ws.path("zeta/A.cso"));
    QCOMPARE(list(dialog)->topLevelItem(4)->data(0, Qt::UserRole).toString(), ws.path("alpha/Z.iso"));
    QCOMPARE(checkedRows(dialog), 0);
    QVERIFY(list(dialog)->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);

    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    QCOMPARE(checkedRows(dialog), 5);
    QTest::mouseClick(button(dialog, "selectNoneButton"), Qt::LeftButton);
    QCOMPARE(checkedRows(dialog), 0);
}

void RenameTest::onlyImagesListed_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("listed");
    QTest::newRow("iso") << "a.iso" << true;
    QTest::newRow("ISO") << "a.ISO" << true;
    QTest::newRow("cso mixed case") << "a.cSo" << true;
    QTest::newRow("7so") << "a.7so" << true;
    QTest::newRow("7SO") << "a.7SO" << true;
    QTest::newRow("zso") << "a.zso" << true;
    QTest::newRow("CHD") << "a.CHD" << true;
    QTest::newRow("dots in the name") << "Game.Disc1.iso" << true;
    QTest::newRow("text") << "notes.txt" << false;
    // The whole name is "iso" without a dot, so there is no suffix and the file is not taken for
    // an image.
    QTest::newRow("no suffix") << "iso" << false;
    QTest::newRow("suffix after iso") << "a.iso.part" << false;
    QTest::newRow("picture") << "cover.png" << false;
    QTest::newRow("suffix inside the name") << "a.isox" << false;
}

void RenameTest::onlyImagesListed()
{
    QFETCH(QString, fileName);
    QFETCH(bool, listed);
    RenameWorkspace ws;
    ws.writeFile("umd/" + fileName, "x");
    QDir().mkpath(ws.path("umd/folder.iso")); // a folder is no image, whatever its name
    renamedialog dialog;
    QCOMPARE(rowTexts(dialog), listed ? QStringList(fileName) : QStringList());
}

void RenameTest::iconsOnlyForExactSuffixes()
{
    RenameWorkspace ws;
    // The names are already in the order of the list, so names[i], expected[i] and row i below
    // belong together.
    const QStringList names{"a.iso", "b.ISO", "c.Iso", "d.cso", "e.CSO", "f.cSo", "g.7so", "h.7SO"};
    for (const QString &name : names)
        ws.writeFile("umd/" + name, "x");
    renamedialog dialog;
    QCOMPARE(rowTexts(dialog), names);

    const QString iso = QStringLiteral(":/quindle/images/iso.png");
    const QString cso = QStringLiteral(":/quindle/images/cso.png");
    // The suffix is compared as it is written: all small or all capital letters get an icon, while
    // "Iso" and "cSo" do not. The 7so files are listed but have no icon in either spelling.
    const QStringList expected{iso, iso, QString(), cso, cso, QString(), QString(), QString()};
    for (int i = 0; i < names.size(); ++i) {
        const QTreeWidgetItem *item = list(dialog)->topLevelItem(i);
        // The row keeps the path of its icon as data, so the test can compare the choice itself
        // and needs no comparison of pixels.
        QCOMPARE(item->data(0, renamedialog::IconPathRole).toString(), expected[i]);
        if (expected[i].isEmpty())
            QVERIFY2(item->icon(0).isNull(), qPrintable(names[i]));
    }
}

void RenameTest::renamesOneFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("nameTemplate");
    QTest::addColumn<QString>("expected");

    QTest::newRow("worked example") << "game.iso"
                                    << "Sample Game"
                                    << "Europe" << kTemplate1 << "0042.01 - Sample Game (EU).iso";
    QTest::newRow("region outside the table") << "game.iso"
                                              << "Sample Game"
                                              << "" << kTemplate1 << "0042.01 - Sample Game ().iso";
    QTest::newRow("catalogue region German") << "game.cso"
                                             << "Sample Game"
                                             << "German" << kTemplate1 << "0042.01 - Sample Game (DE).cso";
    QTest::newRow("mixed-case suffix") << "game.Iso"
                                       << "Sample Game"
                                       << "Europe"
                                       << "%tl%ex"
                                       << "Sample Game.Iso";
    QTest::newRow("slash in title") << "game.iso"
                                    << "AC/DC Live"
                                    << "Europe"
                                    << "%tl%ex"
                                    << "AC-DC Live.iso";
}

void RenameTest::renamesOneFile()
{
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QFETCH(QString, region);
    QFETCH(QString, nameTemplate);
    QFETCH(QString, expected);

    RenameWorkspace ws;
    // The bytes are checked again under the new name, which shows that the same content arrived
    // there and not just a file with the right name.
    const QString path = ws.writeFile("umd/" + fileName, "image bytes");
    CatalogueEntry entry;
    entry.title = title;
    entry.region = region;
    const qlonglong cacheId = identify(path, entry);

    renamedialog dialog;
    dialog.show();
    tick(dialog, fileName);
    setTemplate(dialog, nameTemplate);
    QStringList titles;
    QCOMPARE(pressStart(dialog, &titles), QStringList("1 file(s) renamed"));
    QCOMPARE(titles, QStringList("quindle"));

    // A list with one entry also proves that the old name is gone, so the file was moved and not
    // copied.
    QCOMPARE(filesIn(ws.path("umd")), QStringList(expected));
    QCOMPARE(contents(ws.path("umd/" + expected)), QByteArray("image bytes"));
    // The id is the one from before the run: the existing row has to follow the file. A new row
    // for the new path would leave this one pointing at the old name.
    QCOMPARE(cachedPath(cacheId), ws.path("umd/" + expected));
    QCOMPARE(rowTexts(dialog), QStringList(expected));
    QVERIFY(dialog.lastErrors().isEmpty());
    QVERIFY(errorDialogs(dialog).isEmpty());
}

// The name the thumbnails folder matches on: the preview shows it, the run gives it.
void RenameTest::renamesToTheDumpName()
{
    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/cod.cso", "image bytes");
    CatalogueEntry entry;
    entry.title = QStringLiteral("Call of Duty - Roads to Victory");
    // The region says "German" while the dump name says "Germany". The expected file name has the
    // latter, so the dump name is taken as stored and not put together from title and region.
    entry.region = QStringLiteral("German");
    entry.dumpName = QStringLiteral("Call of Duty - Roads to Victory (Germany)");
    const qlonglong cacheId = identify(path, entry);

    renamedialog dialog;
    dialog.show();
    tick(dialog, "cod.cso");
    QAction *variable = nullptr;
    for (QAction *action : button(dialog, "variableButton")->menu()->actions()) {
        if (action->text() == QLatin1String("(%dn) Dump name"))
            variable = action;
    }
    QVERIFY(variable);
    variable->trigger();
    // The file keeps its extension without %ex too.
    QCOMPARE(previewTexts(dialog), QStringList("Call of Duty - Roads to Victory (Germany).cso"));
    // The cursor goes to the end without selecting anything, as the keys typed next are inserted
    // at the cursor. With or without %ex the preview must give one ".cso".
    dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit"))->end(false);
    QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit")), "%ex");
    QCOMPARE(previewTexts(dialog), QStringList("Call of Duty - Roads to Victory (Germany).cso"));

    QCOMPARE(pressStart(dialog), QStringList("1 file(s) renamed"));
    const QString renamed = ws.path("umd/Call of Duty - Roads to Victory (Germany).cso");
    QCOMPARE(filesIn(ws.path("umd")), QStringList("Call of Duty - Roads to Victory (Germany).cso"));
    QCOMPARE(cachedPath(cacheId), renamed);
}

void RenameTest::previewIsWhatTheRunDoes_data()
{
    QTest::addColumn<bool>("fromRecords");
    QTest::newRow("opened on the folders") << false;
    QTest::newRow("opened on the table's records") << true;
}

// The table's record was identified before the catalogue had dump names: the
// preview shows what the run will do, not what the record remembers.
void RenameTest::previewIsWhatTheRunDoes()
{
    QFETCH(bool, fromRecords);
    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/cod.cso", "image bytes");
    CatalogueEntry entry;
    entry.title = QStringLiteral("Call of Duty - Roads to Victory");
    identify(path, entry);
    // Loaded before the dump name is written, so the record identified from it has an empty one.
    // The comparison below makes sure of this starting point, without which the test would prove
    // nothing.
    CollectionImages::Catalogue before;
    QVERIFY(before.load(gameDb()));
    CollectionImages::Image record;
    QVERIFY(CollectionImages::readCacheRow(collectionDb(), path, &record));
    before.identify(&record);
    QCOMPARE(record.dumpName, QString());
    // There is no WHERE, so the name goes to every release; here that is the single one identify()
    // added.
    execBound(gameDb(), QStringLiteral("UPDATE isospsp SET grouprelease = ?"),
              {QStringLiteral("Call of Duty - Roads to Victory (Germany)")});

    // A dialog that trusted the record would find no dump name and fall back to the title,
    // previewing "Call of Duty - Roads to Victory.cso". The expected name with "(Germany)" can
    // only come from the catalogue as it is now.
    std::unique_ptr<renamedialog> dialog =
        fromRecords ? std::make_unique<renamedialog>(QList<CollectionImages::Image>{record})
                    : std::make_unique<renamedialog>();
    dialog->show();
    tick(*dialog, "cod.cso");
    setTemplate(*dialog, QStringLiteral("%dn%ex"));
    // Kept before the run, because the same column shows something new once the files have their
    // new names.
    const QStringList preview = previewTexts(*dialog);
    QCOMPARE(preview, QStringList("Call of Duty - Roads to Victory (Germany).cso"));
    QCOMPARE(pressStart(*dialog), QStringList("1 file(s) renamed"));
    QCOMPARE(filesIn(ws.path("umd")), preview);
}

void RenameTest::renamesEveryImageFormat_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("iso") << "a.iso" << "Sample Game.iso";
    QTest::newRow("cso") << "a.cso" << "Sample Game.cso";
    QTest::newRow("zso") << "a.zso" << "Sample Game.zso";
    QTest::newRow("7so") << "a.7so" << "Sample Game.7so";
    QTest::newRow("chd") << "a.chd" << "Sample Game.chd";
    QTest::newRow("CHD") << "a.CHD" << "Sample Game.CHD";
}

// Opened from the table, as the program opens it: every format of the collection is listed and renamed.
void RenameTest::renamesEveryImageFormat()
{
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/" + fileName, "image bytes");
    const qlonglong cacheId = identify(path);
    CollectionImages::Catalogue catalogue;
    QVERIFY(catalogue.load(gameDb()));
    CollectionImages::Image record;
    // Builds the record in two steps: the cache row gives the file's data, and the catalogue then
    // adds the game it belongs to. The catalogue has to be loaded after identify() has written its
    // rows.
    QVERIFY(CollectionImages::readCacheRow(collectionDb(), path, &record));
    catalogue.identify(&record);

    renamedialog dialog(QList<CollectionImages::Image>{record});
    dialog.show();
    QCOMPARE(rowTexts(dialog), QStringList(fileName));
    tick(dialog, fileName);
    setTemplate(dialog, QStringLiteral("%tl%ex"));
    QCOMPARE(previewTexts(dialog), QStringList(expected));
    QCOMPARE(pressStart(dialog), QStringList("1 file(s) renamed"));
    QCOMPARE(filesIn(ws.path("umd")), QStringList(expected));
    QCOMPARE(cachedPath(cacheId), ws.path("umd/" + expected));
    // Each pair holds the full old path and then the full new one, so a caller can find its own
    // entry by the old path and update it.
    QCOMPARE(dialog.renamed(), (QList<std::pair<QString, QString>>{{path, ws.path("umd/" + expected)}}));
}

// A modified image is not the dump: the dump's name is marked, and the preview says why.
void RenameTest::modifiedImageNamesAreMarked()
{
    RenameWorkspace ws;
    const QString patched = ws.writeFile("umd/patched.cso", "patched");
    const QString verified = ws.writeFile("umd/verified.iso", "verified");
    CatalogueEntry entry;
    entry.dumpName = QStringLiteral("Sample Game (Europe)");
    identify(verified, entry);
    // No release has the CRC 0BADC0DE, so the disc id is the one link to the game. The cache
    // writes it as ULES00042 and the catalogue as ULES-00042; the two must be matched despite the
    // hyphen.
    execBound(collectionDb(),
              QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available,discid,discread) "
                             "VALUES (?,1,1,'0BADC0DE',1,'ULES00042',1)"),
              {patched});

    renamedialog dialog;
    dialog.show();
    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    setTemplate(dialog, QStringLiteral("%dn%ex"));
    const QStringList preview = previewTexts(dialog);
    // The mark goes in front of the extension, so the file stays a .cso. The verified image of the
    // same release keeps the dump name unmarked.
    QCOMPARE(preview, QStringList({"Sample Game (Europe) [modified].cso", "Sample Game (Europe).iso"}));
    const QString said = list(dialog)->topLevelItem(0)->toolTip(renamedialog::NewNameColumn);
    QVERIFY2(said.contains(QStringLiteral("modified")), qPrintable(said));
    // A verified image needs no explanation, so its tool tip must be empty.
    QCOMPARE(list(dialog)->topLevelItem(1)->toolTip(renamedialog::NewNameColumn), QString());
    QCOMPARE(pressStart(dialog), QStringList("2 file(s) renamed"));
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"Sample Game (Europe) [modified].cso",
                                                   "Sample Game (Europe).iso"}));
}

// a.iso is to be named b.iso, which b.iso leaves for c.iso: the preview promises both, so the
// run renames b.iso first.
void RenameTest::nameLeftFreeByAnotherIsTaken()
{
    RenameWorkspace ws;
    const QString first = ws.writeFile("umd/a.iso", "first");
    const QString second = ws.writeFile("umd/b.iso", "second");
    CatalogueEntry b;
    b.title = QStringLiteral("b");
    identify(first, b);
    CatalogueEntry c;
    // A second id is needed: with 42 again, the title "c" would replace "b" and both files would
    // be given the same name.
    c.gameId = 43;
    c.title = QStringLiteral("c");
    identify(second, c);

    renamedialog dialog;
    dialog.show();
    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    setTemplate(dialog, QStringLiteral("%tl%ex"));
    QCOMPARE(previewTexts(dialog), QStringList({"b.iso", "c.iso"}));
    QCOMPARE(pressStart(dialog), QStringList("2 file(s) renamed"));
    QCOMPARE(dialog.lastErrors(), QStringList());
    // The file names alone would not do, since a b.iso existed before the run too. The contents
    // show that the first file is now b.iso and the second was moved on to c.iso and not
    // overwritten.
    QCOMPARE(contents(ws.path("umd/b.iso")), QByteArray("first"));
    QCOMPARE(contents(ws.path("umd/c.iso")), QByteArray("second"));
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"b.iso", "c.iso"}));
}

void RenameTest::refusedNamesLeaveTheFileAlone_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("nameTemplate");
    QTest::addColumn<QString>("existing"); // another file of the folder, left unticked
    QTest::addColumn<QString>("reason");   // what the summary says after the path
    QTest::addColumn<bool>("foreseen");    // the preview says it before the run

    QTest::newRow("name equals the current one") << "0042.01 - Sample Game (EU).iso"
                                                 << "Sample Game" << kTemplate1 << ""
                                                 << " (it has that name already)" << true;
    QTest::newRow("target exists") << "game.iso"
                                   << "Sample Game"
                                   << "%tl%ex"
                                   << "Sample Game.iso"
                                   << " (a file of that name is there already)" << true;
    // The kept extension turns the title ".." into "...iso". That is a plain file name, so the
    // refusal comes from the leading dot and not from the check for plain names.
    QTest::newRow("whole name is ..") << "game.iso"
                                      << ".."
                                      << "%tl"
                                      << ""
                                      << " (the new name would start with \u201c.\u201d: the file would be hidden)"
                                      << true;
    QTest::newRow("leading dot") << "game.iso"
                                 << ".hack Sample"
                                 << "%tl%ex"
                                 << ""
                                 << " (the new name would start with \u201c.\u201d: the file would be hidden)"
                                 << true;
    QTest::newRow("leading dot from the template") << "game.iso"
                                                   << "Sample Game"
                                                   << ".%tl%ex"
                                                   << ""
                                                   << " (the new name would start with \u201c.\u201d: the "
                                                      "file would be hidden)"
                                                   << true;
    QTest::newRow("escape in the template") << "game.iso"
                                            << "Sample Game"
                                            << "%tl\x1b[31m%ex"
                                            << ""
                                            << " (the new name would hold control characters)" << true;
    QTest::newRow("tab in the template") << "game.iso"
                                         << "Sample Game"
                                         << "%tl\t%ex"
                                         << ""
                                         << " (the new name would hold control characters)" << true;
    // The test creates the folder "sub" beforehand, so the rename would have somewhere to go. The
    // refusal has to come from the separator in the name, not from a missing folder.
    QTest::newRow("template into a sub folder") << "game.iso"
                                                << "Sample Game"
                                                << "sub/%tl%ex"
                                                << ""
                                                << " (the new name is no plain file name)" << true;
    // 300 letters and ".iso" make 304 characters, beyond the 255 that common file systems allow.
    // The system finds this out during the run, so the preview is not expected to know, and the
    // expected words are the system's own.
    QTest::newRow("name too long for the file system")
        << "game.iso" << QString(300, QLatin1Char('x')) << "%tl%ex"
        << ""
        << "File name too long" << false;
}

void RenameTest::refusedNamesLeaveTheFileAlone()
{
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QFETCH(QString, nameTemplate);
    QFETCH(QString, existing);
    QFETCH(QString, reason);
    QFETCH(bool, foreseen);

    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/" + fileName, "image bytes");
    QDir().mkpath(ws.path("umd/sub"));
    if (!existing.isEmpty())
        ws.writeFile("umd/" + existing, "someone else");
    CatalogueEntry entry;
    entry.title = title;
    const qlonglong cacheId = identify(path, entry);
    // Taken after the other file has been created, so the comparison after the run covers both
    // files of the folder.
    const QStringList before = filesIn(ws.path("umd"));

    renamedialog dialog;
    dialog.show();
    tick(dialog, fileName);
    setTemplate(dialog, nameTemplate);
    if (foreseen) {
        const QString preview = previewTexts(dialog).value(0);
        // The preview gives the reason without brackets. " (it has that name already)" loses the
        // blank through trimmed(), the opening bracket through mid(1) and the closing one through
        // chopped(1).
        QVERIFY2(preview.contains(reason.trimmed().mid(1).chopped(1)), qPrintable(preview));
    }
    QCOMPARE(pressStart(dialog), QStringList("0 file(s) renamed"));

    QCOMPARE(dialog.lastErrors().size(), 1);
    // The system's words where the system refused.
    QVERIFY2(dialog.lastErrors().first().startsWith("CAN'T RENAME: " + path + " (") &&
                 dialog.lastErrors().first().contains(reason.trimmed()),
             qPrintable(dialog.lastErrors().first()));
    QCOMPARE(filesIn(ws.path("umd")), before);
    QCOMPARE(filesIn(ws.path("umd/sub")), QStringList());
    QCOMPARE(contents(path), QByteArray("image bytes"));
    if (!existing.isEmpty())
        QCOMPARE(contents(ws.path("umd/" + existing)), QByteArray("someone else"));
    // A refused rename must leave the cache alone as well, or the row would point to a file that
    // does not exist.
    QCOMPARE(cachedPath(cacheId), path);
}

void RenameTest::templateWithoutVariablesRenamesOnlyTheFirst()
{
    RenameWorkspace ws;
    const QString first = ws.writeFile("umd/a.iso", "first");
    const QString second = ws.writeFile("umd/b.iso", "second");
    const qlonglong firstId = identify(first);
    CatalogueEntry other;
    other.gameId = 43;
    const qlonglong secondId = identify(second, other);

    renamedialog dialog;
    dialog.show();
    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    setTemplate(dialog, QStringLiteral("fixed.iso"));
    QCOMPARE(pressStart(dialog), QStringList("1 file(s) renamed"));

    // The first row of the list gets the name. The second would end up as the same "fixed.iso", so
    // it is skipped and named together with the file that took the name.
    QCOMPARE(dialog.lastRenamedCount(), 1);
    // The clash is seen before the run, and the summary says why.
    QCOMPARE(dialog.lastErrors(), QStringList("CAN'T RENAME: " + second + " (a.iso gets the same name)"));
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"b.iso", "fixed.iso"}));
    QCOMPARE(contents(ws.path("umd/fixed.iso")), QByteArray("first"));
    QCOMPARE(contents(second), QByteArray("second"));
    QCOMPARE(cachedPath(firstId), ws.path("umd/fixed.iso"));
    QCOMPARE(cachedPath(secondId), second);
}

void RenameTest::unidentifiedFilesAreReported()
{
    RenameWorkspace ws;
    const QString text = ws.writeFile("umd/notes.txt", "notes");
    const QString elsewhere = ws.writeFile("umd/old.iso", "old");
    const QString unscanned = ws.writeFile("umd/new.iso", "new");
    const QString unknownCrc = ws.writeFile("umd/unknown.iso", "unknown");
    // Known under another path only: this file is not (it was copied here since).
    identify(ws.path("other/old.iso"), CatalogueEntry(), false);
    // The third way of being unknown: new.iso has no cache row, old.iso has one under another
    // path, and this file has its own row but a CRC that no release carries.
    execBound(
        collectionDb(),
        QStringLiteral(
            "INSERT INTO cache (path,lastmodified,filesize,crc32,available) VALUES (?,1,1,'DEADBEEF',1)"),
        {unknownCrc});

    renamedialog dialog;
    dialog.show();
    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    setTemplate(dialog, kTemplate1);
    // Named by nothing: the preview says so before the run.
    QCOMPARE(rowTexts(dialog), QStringList({"new.iso", "old.iso", "unknown.iso"}));
    QCOMPARE(previewTexts(dialog), QStringList(3, QStringLiteral("not in catalogue")));
    QCOMPARE(pressStart(dialog), QStringList("0 file(s) renamed"));

    const QString prefix = QStringLiteral("NOT DATA IN DATABASE FOR: ");
    // The lines follow the order of the list, not the order in which the files or rows were
    // created.
    QCOMPARE(dialog.lastErrors(), QStringList({prefix + unscanned, prefix + elsewhere, prefix + unknownCrc}));
    Q_UNUSED(text); // not an image: never listed, never touched
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"new.iso", "notes.txt", "old.iso", "unknown.iso"}));
}

void RenameTest::modifiedImagesAreRenamedAfterTheirGame()
{
    RenameWorkspace ws;
    const QString patched = ws.writeFile("umd/patched.iso", "patched");
    const QString homebrew = ws.writeFile("umd/homebrew.iso", "homebrew");
    CatalogueEntry entry;
    entry.title = QStringLiteral("Sample Game");
    entry.discId = QStringLiteral("ULES-00042");
    // Called for its catalogue rows: they make the game known under its disc id. The file itself
    // lies outside the listed folder and does not appear in the dialog.
    identify(ws.writeFile("other/elsewhere.iso", "x"), entry, false); // the release, under another CRC
    // The patched dump's disc is that game's; the homebrew's disc the catalogue does not know.
    for (const auto &[path, discId] : {std::pair{patched, "ULES00042"}, std::pair{homebrew, "HBRW00001"}})
        execBound(
            collectionDb(),
            QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available,discid,discread) "
                           "VALUES (?,1,1,'0BADC0DE',1,?,1)"),
            {path, QString::fromLatin1(discId)});

    renamedialog dialog;
    dialog.show();
    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    setTemplate(dialog, QStringLiteral("%tl [%dc]%ex"));
    QCOMPARE(pressStart(dialog), QStringList("1 file(s) renamed"));
    QCOMPARE(dialog.lastErrors(), QStringList(QStringLiteral("NOT DATA IN DATABASE FOR: ") + homebrew));
    // The modified image has no "[modified]" in its name here. The mark belongs to the dump name,
    // and this template uses title and disc id.
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"Sample Game [ULES-00042].iso", "homebrew.iso"}));
}

void RenameTest::failedCacheUpdateUndoesTheRename()
{
    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/game.iso", "image bytes");
    identify(path, CatalogueEntry());
    // The cache refuses the new path: the file must not stay renamed behind its back.
    execBound(
        collectionDb(),
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON cache BEGIN SELECT RAISE(ABORT, 'no'); END"),
        {});

    // From here on an UPDATE of the cache is aborted by the trigger, while reading still works.
    // The dialog can therefore identify the file and rename it, and fails at the last step,
    // storing the new path.
    renamedialog dialog;
    dialog.show();
    tick(dialog, "game.iso");
    setTemplate(dialog, kTemplate1);
    QCOMPARE(pressStart(dialog), QStringList("0 file(s) renamed"));
    // The line ends after the path, without a reason in brackets as the foreseen refusals have. A
    // rename that was taken back does not count as done, so the summary says 0.
    QCOMPARE(dialog.lastErrors(), QStringList("CAN'T RENAME: " + path));
    QCOMPARE(filesIn(ws.path("umd")), QStringList("game.iso"));
}

void RenameTest::worksBeforeAnyTableRefresh()
{
    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/game.iso", "x");
    const qlonglong cacheId = identify(path);
    {
        // Nothing has attached the cache to the catalogue connection yet.
        QSqlQuery probe(gameDb());
        // The query has to fail. If it worked, the cache would already be attached under the name
        // "collection" and the run below would no longer test the first attaching. The inner block
        // ends the query before the dialog uses the same connection.
        QVERIFY(!probe.exec(QStringLiteral("SELECT count(*) FROM collection.cache")));
    }

    renamedialog dialog;
    dialog.show();
    tick(dialog, QStringLiteral("game.iso"));
    setTemplate(dialog, kTemplate1);
    QCOMPARE(pressStart(dialog), QStringList("1 file(s) renamed"));
    QCOMPARE(cachedPath(cacheId), ws.path("umd/0042.01 - Sample Game (EU).iso"));

    // A later run attaches again; that failure must not get in the way.
    tick(dialog, QStringLiteral("0042.01 - Sample Game (EU).iso"));
    // The template has to differ from the first one, as the file would otherwise be refused for
    // having that name already.
    setTemplate(dialog, QStringLiteral("%tl%ex"));
    QCOMPARE(pressStart(dialog), QStringList("1 file(s) renamed"));
    QCOMPARE(cachedPath(cacheId), ws.path("umd/Sample Game.iso"));
}

void RenameTest::stateAfterRun()
{
    RenameWorkspace ws({QStringLiteral("one"), QStringLiteral("two")});
    const QString first = ws.writeFile("one/first.iso", "1");
    const QString second = ws.writeFile("two/second.cso", "2");
    ws.writeFile("two/readme.txt", "3");
    identify(first);
    CatalogueEntry other;
    other.gameId = 7;
    other.isoNumber = 2;
    other.title = QStringLiteral("Other");
    other.region = QStringLiteral("Japan");
    identify(second, other);

    renamedialog dialog;
    dialog.show();
    tick(dialog, QStringLiteral("first.iso"));
    tick(dialog, QStringLiteral("second.cso"));
    setTemplate(dialog, kTemplate1);
    QCOMPARE(pressStart(dialog), QStringList("2 file(s) renamed"));

    // The rows keep their places when they take the new names: 0042 stays above 0007, since its
    // folder comes first in the settings.
    QCOMPARE(rowTexts(dialog), QStringList({"0042.01 - Sample Game (EU).iso", "0007.02 - Other (JP).cso"}));
    QCOMPARE(list(dialog)->topLevelItem(1)->data(0, Qt::UserRole).toString(),
             ws.path("two/0007.02 - Other (JP).cso"));
    // The preview follows the files' new names: the same template names them the same.
    QCOMPARE(previewTexts(dialog), rowTexts(dialog));
    QCOMPARE(checkedRows(dialog), 0);
    // A null pointer means no override cursor is left. One still in force would show over the
    // whole application after the run.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(button(dialog, "startButton")->isEnabled());
    QVERIFY(list(dialog)->isEnabled());

    // Nothing ticked: still a box, and the errors of the last run only.
    QCOMPARE(pressStart(dialog), QStringList("0 file(s) renamed"));
    QVERIFY(dialog.lastErrors().isEmpty());
    QVERIFY(errorDialogs(dialog).isEmpty());
}

void RenameTest::emptyTemplateDoesNothing()
{
    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/game.iso", "x");
    identify(path);

    renamedialog dialog;
    dialog.show();
    tick(dialog, QStringLiteral("game.iso"));
    // With no template there is no box at all and the tick stays, so the user can go on where he
    // was. With a template but no ticked file, stateAfterRun expects a summary that says 0.
    QCOMPARE(pressStart(dialog), QStringList());
    QCOMPARE(filesIn(ws.path("umd")), QStringList("game.iso"));
    QCOMPARE(checkedRows(dialog), 1);
}

void RenameTest::controlsLockedDuringRun()
{
    RenameWorkspace ws;
    const QString first = ws.writeFile("umd/a.iso", "a");
    const QString second = ws.writeFile("umd/b.iso", "b");
    identify(first);
    CatalogueEntry other;
    other.gameId = 43;
    identify(second, other);

    renamedialog dialog;
    dialog.show();
    tick(dialog, QStringLiteral("a.iso"));
    setTemplate(dialog, kTemplate1);

    // Runs inside the loop's event processing, once the first file is done.
    QStringList enabledDuringRun;
    // Tells whether the checks in the timer ran. Without it, a run that never processed events
    // would leave the list of enabled widgets empty and look like a pass.
    bool probed = false;
    int checkedAfterSelectAll = -1;
    QTimer probe;
    connect(&probe, &QTimer::timeout, &dialog, [&] {
        // A timer of 0 ms fires on each pass of the event loop. The enabled Start button means the
        // run has not begun or is over, and the flag keeps the checks to a single time.
        if (probed || button(dialog, "startButton")->isEnabled())
            return;
        probed = true;
        // Collects what a user could still operate. Frames, the plain label, unnamed widgets and
        // Qt's own inner widgets are left out, as they offer nothing to press.
        for (QWidget *widget : dialog.findChildren<QWidget *>())
            if (widget->isEnabled() && !widget->objectName().isEmpty() && widget->objectName() != "frame" &&
                widget->objectName() != "frame_2" && widget->objectName() != "label" &&
                !widget->objectName().startsWith("qt_"))
                enabledDuringRun << widget->objectName();
        // Calls the slots directly, past the disabled buttons, so each has to refuse by itself
        // while a run is going on. A second start or a close at this point would interfere with
        // the loop that is still working through the list.
        dialog.selectallAction();
        checkedAfterSelectAll = checkedRows(dialog);
        dialog.selectnoneAction();
        dialog.startAction();
        dialog.reject();
    });
    probe.start(0);
    QCOMPARE(pressStart(dialog), QStringList("1 file(s) renamed"));
    probe.stop();

    QVERIFY(probed);
    QCOMPARE(enabledDuringRun, QStringList());
    // Just a.iso is ticked. Had the selection gone through during the run, b.iso would be ticked
    // too and the count would be 2.
    QCOMPARE(checkedAfterSelectAll, 1);
    // The reject() sent during the run must not have closed the dialog.
    QVERIFY(dialog.isVisible());
    QCOMPARE(contents(second), QByteArray("b"));
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"0042.01 - Sample Game (EU).iso", "b.iso"}));
    for (const char *name :
         {"startButton", "selectallButton", "selectNoneButton", "variableButton", "templatesButton"})
        QVERIFY2(button(dialog, name)->isEnabled(), name);
    QVERIFY(dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit"))->isEnabled());
    QVERIFY(list(dialog)->isEnabled());
}

void RenameTest::errorDialogListsTheLines()
{
    RenameWorkspace ws;
    // The name holds an ampersand and angle brackets. Taken as rich text, "<Jerry>" would vanish
    // from the summary, so the comparison below shows that the lines are displayed as plain text.
    const QString odd = ws.writeFile("umd/Tom & <Jerry>.iso", "t");
    const QString blocked = ws.writeFile("umd/game.iso", "g");
    const QString fine = ws.writeFile("umd/other.iso", "o");
    // Occupies the name game.iso is to get. It is never ticked, so the name does not become free
    // during the run.
    ws.writeFile("umd/Sample Game.iso", "taken");
    identify(blocked);
    CatalogueEntry other;
    other.gameId = 43;
    other.title = QStringLiteral("Other");
    identify(fine, other);

    renamedialog dialog;
    dialog.show();
    for (const char *name : {"Tom & <Jerry>.iso", "game.iso", "other.iso"})
        tick(dialog, QLatin1String(name));
    setTemplate(dialog, QStringLiteral("%tl%ex"));
    QList<Summary> summaries;
    QCOMPARE(pressStart(dialog, nullptr, &summaries), QStringList("1 file(s) renamed"));

    // One window says it all, on its own: the count and every failed file in full.
    const QStringList expected{"CAN'T RENAME: " + blocked + " (a file of that name is there already)",
                               "NOT DATA IN DATABASE FOR: " + odd};
    // game.iso stands before Tom in the list, and the failures are reported in that order.
    // other.iso comes between them and is renamed all the same: a failure does not stop the run.
    QCOMPARE(dialog.lastErrors(), expected);
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries[0].title, QStringLiteral("quindle"));
    QVERIFY(summaries[0].modal);
    QCOMPARE(summaries[0].otherWindows, 0);
    QCOMPARE(summaries[0].failedLabel, QStringLiteral("Failed to rename files:"));
    QCOMPARE(summaries[0].failed, expected);
    QVERIFY(errorDialogs(dialog).isEmpty()); // nothing left behind

    // A second run shows its own lines only.
    tick(dialog, QStringLiteral("game.iso"));
    // The first run has cleared the ticks, so game.iso is the one file tried. Its clash remains,
    // and the line for the other failure must be gone.
    QCOMPARE(pressStart(dialog, nullptr, &summaries), QStringList("0 file(s) renamed"));
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries[0].failed,
             QStringList("CAN'T RENAME: " + blocked + " (a file of that name is there already)"));

    // Without failures the summary has no list.
    tick(dialog, QStringLiteral("Other.iso"));
    // The file is now called Other.iso, so the old template would give it the name it has. The
    // added region makes it a real rename to "Other (EU).iso".
    setTemplate(dialog, QStringLiteral("%tl (%rs)%ex"));
    QCOMPARE(pressStart(dialog, nullptr, &summaries), QStringList("1 file(s) renamed"));
    QCOMPARE(summaries.size(), 1);
    QVERIFY(summaries[0].failedLabel.isEmpty());
    QVERIFY(summaries[0].failed.isEmpty());
}

void RenameTest::previewShowsTheNewNames()
{
    RenameWorkspace ws;
    const QString verified = ws.writeFile("umd/a.iso", "a");
    const QString patched = ws.writeFile("umd/b.cso", "b");
    ws.writeFile("umd/c.7so", "c");
    identify(verified);
    CatalogueEntry entry;
    entry.gameId = 7;
    entry.title = QStringLiteral("Patched Game");
    entry.discId = QStringLiteral("ULUS-10007");
    entry.region = QStringLiteral("USA");
    // Writes the catalogue rows for the second game. The file goes to a folder outside the list,
    // and its CRC differs from the one of b.cso, which is tied to the game by its disc id alone.
    identify(ws.writeFile("other/original.iso", "x"), entry, false);
    // A modified dump: the catalogue knows its disc, not its CRC.
    execBound(collectionDb(),
              QStringLiteral("INSERT INTO cache (path,lastmodified,filesize,crc32,available,discid,discread) "
                             "VALUES (?,1,1,'0BADC0DE',1,'ULUS10007',1)"),
              {patched});

    renamedialog dialog;
    dialog.show();
    QCOMPARE(rowTexts(dialog), QStringList({"a.iso", "b.cso", "c.7so"}));
    // No template yet: nothing to show for known files.
    QCOMPARE(previewTexts(dialog), QStringList({"", "", "not in catalogue"}));

    setTemplate(dialog, kTemplate1);
    QCOMPARE(previewTexts(dialog), QStringList({"0042.01 - Sample Game (EU).iso",
                                                "0007.01 - Patched Game (US).cso", "not in catalogue"}));
    // Each keystroke renames the preview, nothing on disk.
    QTest::keyClick(dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit")), Qt::Key_Backspace);
    // The three keystrokes remove "x", "e" and "%" in turn, so the template passes through
    // incomplete tokens before %ex is gone.
    QTest::keyClick(dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit")), Qt::Key_Backspace);
    QTest::keyClick(dialog.findChild<QLineEdit *>(QStringLiteral("nameEdit")), Qt::Key_Backspace);
    QCOMPARE(edit(dialog)->text(), QStringLiteral("%id.%in - %tl (%rs)"));
    // Without %ex the file keeps its extension.
    QCOMPARE(previewTexts(dialog), QStringList({"0042.01 - Sample Game (EU).iso",
                                                "0007.01 - Patched Game (US).cso", "not in catalogue"}));
    // Takes the closing bracket away. The name changes to "(EU.iso", which shows that the
    // extension is added after the template and is not part of what is being deleted.
    QTest::keyClick(edit(dialog), Qt::Key_Backspace);
    QCOMPARE(previewTexts(dialog), QStringList({"0042.01 - Sample Game (EU.iso",
                                                "0007.01 - Patched Game (US.cso", "not in catalogue"}));
    // Typing must not touch the disk; the files are still under their first names.
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"a.iso", "b.cso", "c.7so"}));

    // What the preview said is what the run does.
    const QStringList promised = previewTexts(dialog).mid(0, 2);
    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    QCOMPARE(pressStart(dialog), QStringList("2 file(s) renamed"));
    // The names were promised in list order, but filesIn() sorts by name, where 0007 comes before
    // 0042. Hence the sort before comparing. c.7so is ticked as well and keeps its name, being
    // unknown to the catalogue.
    QStringList expected{promised[0], promised[1], "c.7so"};
    expected.sort();
    QCOMPARE(filesIn(ws.path("umd")), expected);
}

void RenameTest::tickFilesTicksOnlyThose()
{
    RenameWorkspace ws;
    const QString a = ws.writeFile("umd/a.iso", "a");
    ws.writeFile("umd/b.iso", "b");
    const QString c = ws.writeFile("umd/c.cso", "c");
    renamedialog dialog;
    // Expects full paths. The one for notes.txt belongs to no row and is passed over without harm
    // to the others.
    dialog.tickFiles({a, c, ws.path("umd/notes.txt")});
    QStringList ticked;
    for (int i = 0; i < list(dialog)->topLevelItemCount(); ++i)
        if (list(dialog)->topLevelItem(i)->checkState(0) == Qt::Checked)
            ticked << list(dialog)->topLevelItem(i)->text(0);
    QCOMPARE(ticked, QStringList({"a.iso", "c.cso"}));
}

void RenameTest::noTextCut_data()
{
    QTest::addColumn<int>("pointSize");
    // A size of 0 leaves the application font as it is.
    QTest::newRow("default font") << 0;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("16 pt") << 16;
}

void RenameTest::noTextCut()
{
    QFETCH(int, pointSize);
    RenameWorkspace ws;
    ws.writeFile("umd/game.iso", "x");
    const QFont saved = QApplication::font();
    if (pointSize > 0) {
        QFont font = saved;
        font.setPointSize(pointSize);
        // Set before the dialog is built, so its layout is worked out with the larger font from
        // the start.
        QApplication::setFont(font);
    }
    renamedialog dialog;
    dialog.show();
    // The widgets get their final sizes when the window is shown, and whether a text is cut can be
    // judged only then.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStringList cut = TextFit::cutTexts(&dialog);

    // The summary of a run with a failure, too.
    tick(dialog, QStringLiteral("game.iso"));
    setTemplate(dialog, kTemplate1);
    ModalCloser closer;
    bool summaryShown = false;
    // The file has no cache row, so the run fails for it and the summary has its list of failures
    // too. It must be accepted here, or the click below would not return.
    closer.onOtherDialog([&](QDialog *summary) {
        summaryShown = true;
        cut << TextFit::cutTexts(summary);
        summary->accept();
    });
    QTest::mouseClick(button(dialog, "startButton"), Qt::LeftButton);
    // The font belongs to the whole application. It is put back ahead of the last two checks,
    // because a failing check leaves the function at once.
    QApplication::setFont(saved);
    // Without this, a summary that never appeared would add no cut texts and the test would pass
    // without having looked at it.
    QVERIFY(summaryShown);
    QCOMPARE(cut, QStringList());
}

// The tool lists what the table lists, sub-folders included, and a ticked image
// whose new name another ticked image takes is skipped, with the reason.
void RenameTest::listsSubfolderImagesAndSkipsClashes()
{
    RenameWorkspace ws;
    // Has to be set before the dialog is created, as the list is filled during construction.
    AppSettings::instance()->includeSubfolders = true;
    const QString top = ws.writeFile("umd/a.iso", "top");
    const QString below = ws.writeFile("umd/sub/b.iso", "below");
    const QString twin = ws.writeFile("umd/c.iso", "twin");
    identify(top);
    identify(below);
    identify(twin); // the same game: the same new name as a.iso

    renamedialog dialog;
    dialog.show();
    // The images directly in the folder come first and those of its sub-folder after them, so
    // b.iso stands below c.iso.
    QCOMPARE(rowTexts(dialog), QStringList({"a.iso", "c.iso", "b.iso"}));
    QTest::mouseClick(button(dialog, "selectallButton"), Qt::LeftButton);
    setTemplate(dialog, QStringLiteral("%tl%ex"));
    const QStringList preview = previewTexts(dialog);
    QCOMPARE(preview.at(0), QStringLiteral("Sample Game.iso"));
    QVERIFY2(preview.at(1).contains(QStringLiteral("skipped: a.iso gets the same name")),
             qPrintable(preview.at(1)));
    QCOMPARE(preview.at(2), QStringLiteral("Sample Game.iso")); // another folder: no clash
    QCOMPARE(pressStart(dialog), QStringList("2 file(s) renamed"));
    // Clashes are judged within a folder. a.iso comes first and gets "Sample Game.iso", c.iso
    // beside it is skipped, and b.iso may take the same name in the sub-folder.
    QCOMPARE(dialog.lastErrors(), QStringList("CAN'T RENAME: " + twin + " (a.iso gets the same name)"));
    QCOMPARE(filesIn(ws.path("umd")), QStringList({"Sample Game.iso", "c.iso"}));
    QCOMPARE(filesIn(ws.path("umd/sub")), QStringList({"Sample Game.iso"}));
    QCOMPARE(dialog.renamed().size(), 2);
    // The settings object is shared by the process, so the switch goes back to off for the tests
    // that follow.
    AppSettings::instance()->includeSubfolders = false;
}

void RenameTest::hostileNamesMakePlainFileNames_data()
{
    QTest::addColumn<bool>("fromRecords");
    QTest::newRow("opened on the folders") << false;
    QTest::newRow("opened on the table's records") << true;
}

// A catalogue's names with an override, ESC, BEL, a tab and a line break: the preview
// and the file the run names show none of them, and each token gives what the run gives.
void RenameTest::hostileNamesMakePlainFileNames()
{
    QFETCH(bool, fromRecords);
    RenameWorkspace ws;
    const QString path = ws.writeFile("umd/a.iso", "image bytes");
    CatalogueEntry entry;
    entry.title = kHostileName;
    entry.dumpName = kHostileName + QStringLiteral(" (Europe)");
    // U+202E reverses the direction of the text after it and is itself invisible. It has to be
    // dropped, leaving "Europe".
    entry.region = QStringLiteral("Eu\u202Erope");
    // "\a" is the single character BEL. Without it the firmware reads 6.60, as in the expected
    // name.
    entry.firmware = QStringLiteral("6.\a60");
    identify(path, entry);

    std::unique_ptr<renamedialog> dialog;
    if (fromRecords) {
        // The records as the table holds them.
        CollectionImages::Catalogue catalogue;
        QVERIFY(catalogue.load(gameDb()));
        CollectionImages::Image image;
        QVERIFY(CollectionImages::readCacheRow(collectionDb(), path, &image));
        catalogue.identify(&image);
        dialog = std::make_unique<renamedialog>(QList<CollectionImages::Image>{image});
    } else {
        // Lists the files by reading the folders, so here the dialog has to clean the names it
        // finds in the catalogue without any record handed to it.
        dialog = std::make_unique<renamedialog>();
    }
    dialog->show();
    tick(*dialog, "a.iso");
    setTemplate(*dialog, QStringLiteral("%dn - %tl - %rg %fw%ex"));
    const QString expected = kHostileNameShown + QStringLiteral(" (Europe) - ") + kHostileNameShown +
                             QStringLiteral(" - Europe 6.60.iso");
    QCOMPARE(previewTexts(*dialog), QStringList(expected));
    QCOMPARE(pressStart(*dialog), QStringList("1 file(s) renamed"));
    QCOMPARE(filesIn(ws.path("umd")), QStringList(expected));
    // Looks at the names as they are on the disk. The comparison above relies on the expected text
    // being free of hidden characters; this one checks for them directly.
    QCOMPARE(hiddenCharacters(filesIn(ws.path("umd")).join(QString())), QString());
}

// Creates the QApplication the widgets need and runs the test class. Because the class with
// Q_OBJECT is declared in a .cpp, its moc output has to be included after it, or the meta-object
// code would be missing at link time.
QTEST_MAIN(RenameTest)
#include "test_rename.moc"
