#pragma once

#include <QString>

// Text for an XML file written from names, titles and paths of files and discs:
// XML 1.0 cannot carry control characters (other than tab and line breaks),
// unpaired surrogates or U+FFFE/U+FFFF, not even escaped, so they are left out.
// The writer (QXmlStreamWriter) escapes the rest.
QString xmlText(const QString &text);
