#pragma once

#include <QByteArray>
#include <QString>

// Texts from outside the program — a catalogue, a disc, a file name — as they may
// be shown or written: a right-to-left override would make a name read in
// another order than it is written (and what follows it in a table row or a
// file name), an escape sequence would act on a terminal, a tab or a line
// break would break a row or a file name. One rule for every view, file name
// and export.
namespace PlainText
{

// Without format characters (Unicode category Cf: bidirectional overrides and
// isolates, zero-width marks, the tag characters) and control characters;
// line breaks stay, a tab becomes a space. For texts of several lines.
QString clean(const QString &text);

// One line: as clean(), and line breaks (also U+2028 and U+2029) become spaces.
QString line(const QString &text);

// Exact and visible, for a text that must stay what it is (a path in a table of
// a command-line tool or a list): a backslash, each control and format character
// and each line or paragraph separator written as an escape (\\, \t, \n, \r,
// \x1b, \u202e, \U000e0001). Without `backslashes`, a backslash stays as it is
// (for messages, which may quote names escaped already).
QString escaped(const QString &text, bool backslashes = true);

// escaped() for a name as the system gives it, as bytes: one that is not valid
// UTF-8 has its bytes past ASCII written as "\xe9".
QString escapedName(const QByteArray &name);

// A JSON text (as QJsonDocument writes it, which escapes control characters
// only) with its format characters and line and paragraph separators written as
// \uXXXX escapes as well: a reader of the file gets the same strings.
QByteArray jsonEscaped(const QByteArray &json);

} // namespace PlainText
