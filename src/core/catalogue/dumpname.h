#pragma once

#include <QString>
#include <QStringList>

// Reading the conventions of dump names and serials:
// "Title (Region[, Region]) (Lang,Lang) (v1.01) (Other tag)".
namespace DumpName
{

struct Parts {
    QString title;         // without region, language, version, date and serial tags
    QStringList regions;   // of the region tag, as written ("Europe", "Australia")
    QStringList languages; // codes of the language tag, as written ("En", "Fr")
    QString version;       // "v1.01", "Rev 1"; empty when untagged
};

Parts parse(const QString &name);

// The region names the program has flags for, where the dump names spell
// them otherwise ("Germany" -> "German", "Korea" -> "South Korea").
QString flagRegion(const QString &region);

// Language codes in words ("En" -> "English"); unknown codes stay as written.
QStringList languageWords(const QStringList &codes);

// The one language a region's dumps have when their name carries no language
// tag ("Japan" -> "Japanese"); empty for regions with several.
QString impliedLanguage(const QString &region);

// The disc ID as PARAM.SFO and save folders write it: the serial's letters and
// the digits after them ("ULES-01513/E" -> "ULES01513"); empty for no serial.
QString discId(const QString &serial);

} // namespace DumpName
