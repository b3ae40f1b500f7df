// The one rule for texts from catalogues, discs and file names: what is shown and
// what is written into file names and lists holds no control or format character.
#include "core/common/plaintext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Each _data() slot supplies the rows for the test of the same name. jsonStaysExact() has a single
// case and needs none.
class PlainTextTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanAndLine_data();
    void cleanAndLine();
    void escapedKeepsEverything_data();
    void escapedKeepsEverything();
    void jsonStaysExact();
    void names_data();
    void names();
};

// Both functions drop the same characters. They differ at line breaks, which clean() keeps as line
// feeds and line() turns into blanks.
void PlainTextTest::cleanAndLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clean");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << "Lumen Drift (Europe)"
                           << "Lumen Drift (Europe)"
                           << "Lumen Drift (Europe)";
    QTest::newRow("right-to-left override") << QStringLiteral("\u202Eevil3") << "evil3"
                                            << "evil3";
    QTest::newRow("isolates and marks") << QStringLiteral("a\u2066b\u2069c\u200Fd\u200Be\uFEFF") << "abcde"
                                        << "abcde";
    // Without its ESC the rest of the sequence is ordinary text, so "[31m" stays visible.
    QTest::newRow("escape sequence and bell") << QStringLiteral("red\x1b[31m\x07!") << "red[31m!"
                                              << "red[31m!";
    // A tab becomes a blank instead of vanishing, so the words on both sides stay apart.
    QTest::newRow("tab") << "a\tb"
                         << "a b"
                         << "a b";
    // CR LF becomes one line feed in clean() but two blanks in line(). U+2028 counts as a line
    // break in both.
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\nthree\u2028four") << "one\ntwo\nthree\nfour"
                                 << "one two  three four";
    QTest::newRow("C1 controls and DEL") << QStringLiteral("a\u0085b\u009Bc\x7F") << "abc"
                                         << "abc";
    // These characters take two UTF-16 units each in a QString, so looking at single units would
    // not recognise them.
    QTest::newRow("tag characters beyond the first plane")
        << QStringLiteral("flag\U000E0067\U000E0062!") << "flag!"
        << "flag!";
    // Half a pair is no character and has no UTF-8 form. It is put in as a QChar because a C++
    // literal may not name a surrogate.
    QTest::newRow("a lone surrogate")
        << QString(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")) << "ab"
        << "ab";
    // The emoji is a complete pair and the Hebrew letters run right to left by nature; neither
    // needs a format character, so nothing is removed.
    QTest::newRow("other scripts stay")
        << QStringLiteral("游戏 ü \U0001F3AE שלום") << QStringLiteral("游戏 ü \U0001F3AE שלום")
        << QStringLiteral("游戏 ü \U0001F3AE שלום");
}

void PlainTextTest::cleanAndLine()
{
    QFETCH(QString, text);
    // QTEST compares with the column of that name in the current row.
    QTEST(PlainText::clean(text), "clean");
    QTEST(PlainText::line(text), "line");
}

void PlainTextTest::escapedKeepsEverything_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "/umd/a b.iso"
                           << "/umd/a b.iso";
    // The backslash itself is doubled, which keeps the result unambiguous: a backslash and a t
    // give \\t, a real tab gives \t.
    QTest::newRow("backslash") << "a\\tb"
                               << "a\\\\tb";
    QTest::newRow("controls") << QStringLiteral("a\tb\nc\rd\x1b") << "a\\tb\\nc\\rd\\x1b";
    QTest::newRow("format characters")
        << QStringLiteral("\u202Eevil3\U000E0001") << "\\u202eevil3\\U000e0001";
    QTest::newRow("C1 control") << QStringLiteral("a\u009Bb") << "a\\u009bb";
}

void PlainTextTest::escapedKeepsEverything()
{
    QFETCH(QString, text);
    QTEST(PlainText::escaped(text), "escaped");
    // These two do not depend on the row. With false as second argument the backslash stays
    // single.
    QCOMPARE(PlainText::escaped(QStringLiteral("c:\\x")), QStringLiteral("c:\\\\x"));
    QCOMPARE(PlainText::escaped(QStringLiteral("c:\\x"), false), QStringLiteral("c:\\x"));
}

// A reader of the JSON gets the very strings; the bytes hold no format character.
void PlainTextTest::jsonStaysExact()
{
    const QString path = QStringLiteral("/umd/\u202Eevil3\x1b\a\t\u2028\u0085\U000E0001.iso");
    QJsonObject object;
    object.insert(QStringLiteral("path"), path);
    // The finished JSON is escaped, not the string before it goes in: toJson() would escape added
    // backslashes again, and a reader would get them as text.
    const QByteArray json = PlainText::jsonEscaped(QJsonDocument(object).toJson(QJsonDocument::Indented));
    for (const QChar c : QString::fromUtf8(json)) {
        // The indented form breaks lines with line feeds, which are control characters, so the
        // layout is let through. A line feed within a string would have been written as an escape.
        const bool layout = c == QLatin1Char('\n') || c == QLatin1Char(' ');
        QVERIFY2(layout || (c.category() != QChar::Other_Format && c.category() != QChar::Other_Control &&
                            c.category() != QChar::Separator_Line),
                 qPrintable(QString::number(c.unicode(), 16)));
    }
    QCOMPARE(QJsonDocument::fromJson(json).object().value(QStringLiteral("path")).toString(), path);
}

// File names as the command-line tools print them, also names that are no UTF-8.
void PlainTextTest::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("Game (USA).iso") << "Game (USA).iso";
    QTest::newRow("tab and line break") << QByteArray("a\tb\nc.iso") << "a\\tb\\nc.iso";
    // The name holds a backslash followed by "x1b" as plain letters. Doubling the backslash tells
    // it from the real ESC in the next row.
    QTest::newRow("backslash") << QByteArray("a\\x1b.iso") << "a\\\\x1b.iso";
    QTest::newRow("escape") << QByteArray("a\x1b[2J.iso") << "a\\x1b[2J.iso";
    // The three bytes are U+202E in UTF-8, shown as one character and not as three bytes.
    QTest::newRow("right-to-left override") << QByteArray("a\xe2\x80\xae.iso") << "a\\u202e.iso";
    QTest::newRow("letters") << QByteArray("Pok\xc3\xa9mon.iso") << QString::fromUtf8("Pok\xc3\xa9mon.iso");
    // Bytes that are no UTF-8 are shown as bytes; the controls among them still as escapes.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9\n.iso") << "caf\\xe9\\n.iso";
}

void PlainTextTest::names()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(PlainText::escapedName(name), shown);
    // Bytes that are no UTF-8 become replacement characters and do not convert back to the same
    // name, so this picks the valid names. For those, both functions must agree.
    if (QString::fromUtf8(name).toUtf8() == name)
        QCOMPARE(PlainText::escaped(QString::fromUtf8(name)), shown);
}

QTEST_GUILESS_MAIN(PlainTextTest)
#include "tst_plaintext.moc"
