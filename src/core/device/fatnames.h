#pragma once

#include <QString>
#include <QStringList>

// The names and sizes FAT32 takes: a memory stick is formatted so.
namespace Device
{

// The longest name FAT32 keeps, in UTF-16 units.
constexpr int kFatNameUnits = 255;
// Kept short enough in UTF-8 that its temporary name while it is written stays whole.
constexpr int kFatNameBytes = 200;
// The largest file: the size field has 32 bits.
constexpr qint64 kFatLargestFile = 0xFFFFFFFFll;

// The name made valid for FAT32: the characters it forbids (" * / : < > ? \ |)
// and control characters become "_", trailing dots and blanks go (the system
// would drop them and then find another file), and a long name is cut before
// its extension. The same name back when it is valid already.
QString fatValidName(const QString &name);
// Whether FAT32 takes two names for one file (it ignores letter case).
bool sameFatName(const QString &a, const QString &b);
// `name`, or "stem (2).ext", "stem (3).ext", ...: the first that is none of
// `taken` in any letter case.
QString freeFatName(const QString &name, const QStringList &taken);

} // namespace Device
