// File names as the command-line tools print them.
#include "core/common/terminaltext.h"

#include <QtTest>

class TerminalTextTest : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void TerminalTextTest::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("Game (USA).iso") << "Game (USA).iso";
    QTest::newRow("tab and line break") << QByteArray("a\tb\nc.iso") << "a\\tb\\nc.iso";
    // A backslash in the name is doubled, so a name that spells out \x1b in four characters can't
    // be confused with one that holds the real escape byte, as in the next row.
    QTest::newRow("backslash") << QByteArray("a\\x1b.iso") << "a\\\\x1b.iso";
    QTest::newRow("escape") << QByteArray("a\x1b[2J.iso") << "a\\x1b[2J.iso";
    QTest::newRow("right-to-left override") << QByteArray("a\xe2\x80\xae.iso") << "a\\u202e.iso";
    QTest::newRow("letters") << QByteArray("Pok\xc3\xa9mon.iso") << QString::fromUtf8("Pok\xc3\xa9mon.iso");
    // Bytes that are no UTF-8 are shown as bytes; the controls among them still as escapes.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9\n.iso") << "caf\\xe9\\n.iso";
}

void TerminalTextTest::names()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(TerminalText::escapedName(name), shown);
    // Only a name that survives decoding and re-encoding is valid UTF-8. The caf\xe9 row does not:
    // its lone byte decodes to U+FFFD and comes back as three bytes, so that row goes through
    // escapedName() alone.
    if (QString::fromUtf8(name).toUtf8() == name)
        QCOMPARE(TerminalText::escaped(QString::fromUtf8(name)), shown);
}

QTEST_GUILESS_MAIN(TerminalTextTest)
#include "tst_terminaltext.moc"
