#pragma once

#include <QByteArray>
#include <QString>

// Text the command-line tools print about files: one name must stay one field
// of one line, and never act on the terminal.
namespace TerminalText
{
// Tabs and line breaks inside a field would break a table's lines, and other
// control characters (an escape sequence in a file name) would act on the
// terminal; format characters (a right-to-left override) would show the line in
// another order than it is. All are written as escapes ("\t", "\n", "\r",
// "\x1b", "\u202e"), and a backslash as "\\".
QString escaped(const QString &text);
// The same for a name as the system gives it, as bytes: one that is not valid
// UTF-8 has its bytes past ASCII written as "\xe9".
QString escapedName(const QByteArray &name);
} // namespace TerminalText
