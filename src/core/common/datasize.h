#pragma once

#include <QLocale>
#include <QString>

// How the program, its tools and the README write sizes of files and data
// rates: binary units labelled as such, so that one file reads the same
// everywhere.
namespace DataSize
{
// "512 bytes", "1 byte", "976.6 KiB", "755.5 MiB", "1.7 GiB" (units of 1024
// bytes, one decimal, the locale's decimal sign).
QString text(qint64 bytes, const QLocale &locale = QLocale());
} // namespace DataSize
