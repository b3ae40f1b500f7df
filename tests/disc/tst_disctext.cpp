// The texts a disc gives about itself, as the table and the JSON show them.
#include "core/disc/discidentity.h"

#include <QtTest>

class DiscTextTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanText_data();
    void cleanText();
};

void DiscTextTest::cleanText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("clean");
    QTest::newRow("plain") << "Roads Game" << 128 << "Roads Game";
    QTest::newRow("breaks and tabs") << " A \"Title\"\nwith\ta\r\nbreak " << 128
                                     << "A \"Title\" with a break";
    // "Game \u202E3 tniop" would read "Game point 3" and turn the rest of a row around.
    QTest::newRow("right-to-left override")
        << QString::fromUtf8("Game \u202E3 tniop") << 128 << "Game 3 tniop";
    QTest::newRow("isolates and marks")
        << QString::fromUtf8("\u2067A\u2069 \u200EB\u200F \u061CC\u202A\u202B\u202C\u202D") << 128 << "A B C";
    QTest::newRow("invisible marks") << QString::fromUtf8("Zero\u200Bwidth\uFEFF\u2060join\u00AD") << 128
                                     << "Zerowidthjoin";
    QTest::newRow("tag characters") << QString::fromUtf8("Flag\xf3\xa0\x81\x81\xf3\xa0\x81\xbf") << 128
                                    << "Flag";
    QTest::newRow("letters of every script")
        << QString::fromUtf8("Pok\u00e9mon \u30dd\u30b1\u30e2\u30f3 \u0639\u0631\u0628\u064a \U0001F3AE")
        << 128
        << QString::fromUtf8("Pok\u00e9mon \u30dd\u30b1\u30e2\u30f3 \u0639\u0631\u0628\u064a \U0001F3AE");
    // The cut never splits a character in two.
    QTest::newRow("cut") << QString::fromUtf8("ab\U0001F3AE") << 3 << "ab";
    QTest::newRow("firmware") << QString::fromUtf8("6.60\u202E") << 8 << "6.60";
}

void DiscTextTest::cleanText()
{
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(QString, clean);
    QCOMPARE(cleanDiscText(text, maxLength), clean);
}

int runDiscTextTests(int argc, char **argv)
{
    DiscTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_disctext.moc"
