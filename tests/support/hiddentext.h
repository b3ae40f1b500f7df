#pragma once

// What a hostile catalogue, disc or file name could slip into a view, a file name
// or a list.

#include <QString>
#include <QStringList>

// The characters of `text` no plain text may hold, as "U+202E U+001B"; empty when
// there are none. Controls (a tab too), format characters (bidirectional
// overrides, zero-width marks), lone surrogates, and line breaks unless `lines`.
inline QString hiddenCharacters(const QString &text, bool lines = false)
{
    QStringList found;
    for (const char32_t code : text.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        const bool lineBreak =
            code == '\n' || category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        if (lines && lineBreak)
            continue;
        if (lineBreak || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Other_Surrogate)
            found << QStringLiteral("U+%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
    }
    return found.join(QLatin1Char(' '));
}

// Names with what the catalogues and file names of an attacker carry: a
// right-to-left override, an escape sequence, a bell, a tab, a line break, a
// zero-width mark and a tag character.
inline const QString kHostileName = QStringLiteral("\u202Eevil3\x1b[31m\x07\tname\nnext\u200B\U000E0041");
// The same as a plain text shows it.
inline const QString kHostileNameShown = QStringLiteral("evil3[31m name next");
