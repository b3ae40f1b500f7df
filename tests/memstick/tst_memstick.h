/*
 * Declares the Qt Test classes for the memory stick code and a small recorder of opened URLs. Qt
 * Test runs every private slot as a test, except that a slot ending in "_data" supplies the rows
 * for the test of the same name without the suffix. In the classes that have them, init() and
 * cleanup() are run around each test, and again for each data row, so no test may count on what an
 * earlier one left behind.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Receives the URLs the program asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival, repeats included; the recorder itself never empties the list.
    QList<QUrl> urls;
public slots:
    // A slot with one QUrl parameter is the form that QDesktopServices::setUrlHandler() requires,
    // since it calls the method by name.
    void open(const QUrl &url) { urls << url; }
};

// Has no init() or cleanup(): its tests that need files each make a temporary folder of their own.
class TestPspMetadata : public QObject
{
    Q_OBJECT
private slots:
    // A new test must be declared among the private slots, or Qt Test will not run it.
    void sfoLookup_data();
    void sfoLookup();
    void sfoEntries_data();
    void sfoEntries();
    void pbpSections_data();
    void pbpSections();
    void emptyIcon();
    void malformedPbp_data();
    void malformedPbp();
    void malformedSfo_data();
    void malformedSfo();
    void saveFiles_data();
    void saveFiles();
    void saveWithoutFiles();
    void signatures_data();
    void signatures();
    void signaturesOfNonFiles();
};

class TestSaveTransfer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void destinations_data();
    void destinations();
    void deviceDestination_data();
    void deviceDestination();
    void copyIsRecursive();
    void replaceAnswer_data();
    void replaceAnswer();
    void failureHalfWayLeavesDestination_data();
    void failureHalfWayLeavesDestination();
    void copyOntoItselfRefused_data();
    void copyOntoItselfRefused();
    void linksAreNotFollowed_data();
    void linksAreNotFollowed();
    void backupRefusesWhatIsNoSave_data();
    void backupRefusesWhatIsNoSave();
    void restoreKeepsTheSavesItReplaces();
    void restoreRefusesWhatIsNoBackup_data();
    void restoreRefusesWhatIsNoBackup();
    void deleteRemovesOnlySelected();
    void deleteLinkKeepsTarget();
    void deleteRefusesNonSaves();
};

class TestBrowsers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void deviceFolderAnyCase();
    void saveSourceMessages_data();
    void saveSourceMessages();
    void saveSources_data();
    void saveSources();
    void saveDetailLabel();
    void markupShownAsText();
    void toolTipsShowMarkupAsText_data();
    void toolTipsShowMarkupAsText();
    void contextMenu_data();
    void contextMenu();
    void contextMenuNeedsSelection();
    void deleteAnswer_data();
    void deleteAnswer();
    void deleteQuestionOfManySaves();
    void deleteWithoutTrashAsksAgain_data();
    void deleteWithoutTrashAsksAgain();
    void deleteFromAnotherDrive();
    void norvikStickMadeByTheFirstCopy();
    void copyButton_data();
    void copyButton();
    void copyIntoExistingDestination();
    void copyRefused_data();
    void copyRefused();
    void copyOntoRegularFile();
    void copyIntoTheSaveItself();
    void copyFailingHalfWay();
    void applicationListing();
    void localFolderSpellings_data();
    void localFolderSpellings();
    void twinFolders_data();
    void twinFolders();
    void unsignedTwin();
    void sceTwins();
    void applicationMessages_data();
    void applicationMessages();
    void applicationSelection_data();
    void applicationSelection();
    void demosListing();
    void demosMessages_data();
    void demosMessages();
    void launchWithoutSelection();
    void launchMenu_data();
    void launchMenu();
    void launchFromMenu_data();
    void launchFromMenu();
    void openContainingFolder_data();
    void openContainingFolder();
    void rememberedSource_data();
    void rememberedSource();
    void noTextIsCut_data();
    void noTextIsCut();
    void longTextsElided();
};

// init() gives each test a fresh workspace with a fake home, in which the tests lay out the sticks
// they need.
class TestEmulatorSticks : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    // Supplies four rows, one per place a stick can be in, so the test runs four times, each time
    // in a new workspace.
    void offeredAndCopied_data();
    void offeredAndCopied();
    void copyIntoTheStick();
    void stickGoneWhileShown();
    void applicationsAndDemosOfTheStick();
    void savesOfOneGame();
    void backupsOfOneGame();
    void userEmulatorsForEboots_data();
    void userEmulatorsForEboots();
};
