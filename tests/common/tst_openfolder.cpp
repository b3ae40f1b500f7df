// Opening a folder says when it cannot be done, rather than nothing.
#include "gui/common/openfolder.h"
#include "modalcloser.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// Takes the place of the system's file manager and records what it is asked to open.
// QDesktopServices calls the handler by the slot's name, so open() has to stay a slot that takes a
// QUrl.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class OpenFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void says_data();
    void says();
};

void OpenFolderTest::says_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("opener"); // whether anything on the system opens folders
    QTest::addColumn<QString>("message");
    QTest::newRow("opened") << true << true << "";
    QTest::newRow("nothing opens folders") << true << false << "Nothing on this system opens folders";
    QTest::newRow("folder gone") << false << true << "is not there any more";
}

void OpenFolderTest::says()
{
    QFETCH(bool, exists);
    QFETCH(bool, opener);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // In the "folder gone" case the path lies in the temporary folder but is never created.
    const QString folder = dir.filePath(exists ? "games" : "unplugged");
    if (exists)
        QVERIFY(QDir().mkpath(folder));
    UrlSink sink;
    // A handler without that slot makes QDesktopServices::openUrl() fail.
    QDesktopServices::setUrlHandler("file", &sink, opener ? "open" : "noSuchSlot");
    // Has to be in place before openFolder(), since a modal box would otherwise wait for an answer
    // that nobody gives.
    ModalCloser closer({BoxAnswer("Copy path")});
    const bool opened = openFolder(nullptr, folder);
    // Taken back before the checks: a failing one leaves the function, and the handler would stay
    // registered for the next row.
    QDesktopServices::unsetUrlHandler("file");

    QCOMPARE(opened, message.isEmpty());
    if (message.isEmpty()) {
        QCOMPARE(sink.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QVERIFY(closer.boxes().isEmpty());
        return;
    }
    QVERIFY(sink.urls.isEmpty());
    QCOMPARE(closer.boxes().size(), 1);
    QVERIFY2(closer.boxes().first().text.contains(message) && closer.boxes().first().text.contains(folder),
             qPrintable(closer.boxes().first().text));
    // The box was answered with "Copy path", so the clipboard must hold the folder.
    QCOMPARE(QApplication::clipboard()->text(), folder);
}

// Message boxes and the clipboard need a full QApplication.
QTEST_MAIN(OpenFolderTest)
#include "tst_openfolder.moc"
