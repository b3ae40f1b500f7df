/*
 * Takes apart the names and serials used in dump lists. parse() strips the bracketed tags from the
 * end of a name and sorts them into regions, languages and version, while tags it does not
 * recognise go back to the title. The other functions turn those parts into something to show or
 * look up: a flag name, language words, the language a region implies, a disc ID. The lookup
 * tables are built on first use and not changed afterwards, and matching is case-sensitive
 * throughout.
 */
#include "core/catalogue/dumpname.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace DumpName
{

namespace
{

// parse() takes a tag as regions when all its parts are listed here. A region missing from this
// set is not lost: its tag stays in the title.
const QSet<QString> &regionNames()
{
    static const QSet<QString> names{
        QStringLiteral("Argentina"),
        QStringLiteral("Asia"),
        QStringLiteral("Australia"),
        QStringLiteral("Austria"),
        QStringLiteral("Belgium"),
        QStringLiteral("Brazil"),
        QStringLiteral("Canada"),
        QStringLiteral("China"),
        QStringLiteral("Croatia"),
        QStringLiteral("Czech"),
        QStringLiteral("Denmark"),
        QStringLiteral("Europe"),
        QStringLiteral("Finland"),
        QStringLiteral("France"),
        QStringLiteral("Germany"),
        QStringLiteral("Greece"),
        QStringLiteral("Hong Kong"),
        QStringLiteral("Hungary"),
        QStringLiteral("India"),
        QStringLiteral("Ireland"),
        QStringLiteral("Israel"),
        QStringLiteral("Italy"),
        QStringLiteral("Japan"),
        QStringLiteral("Korea"),
        QStringLiteral("Latin America"),
        QStringLiteral("Mexico"),
        QStringLiteral("Netherlands"),
        QStringLiteral("New Zealand"),
        QStringLiteral("Norway"),
        QStringLiteral("Poland"),
        QStringLiteral("Portugal"),
        QStringLiteral("Russia"),
        QStringLiteral("Scandinavia"),
        QStringLiteral("Singapore"),
        QStringLiteral("Slovakia"),
        QStringLiteral("South Africa"),
        QStringLiteral("Spain"),
        QStringLiteral("Sweden"),
        QStringLiteral("Switzerland"),
        QStringLiteral("Taiwan"),
        QStringLiteral("Thailand"),
        QStringLiteral("Turkey"),
        QStringLiteral("UK"),
        QStringLiteral("Ukraine"),
        QStringLiteral("United Arab Emirates"),
        QStringLiteral("USA"),
        QStringLiteral("World"),
    };
    return names;
}

// Serves two purposes: the keys decide which tags parse() takes as languages, the values are the
// words languageWords() gives. Case matters: "Uk" is Ukrainian here, while "UK" is a region.
const QHash<QString, QString> &languageNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("Ar"), QStringLiteral("Arabic")},
        {QStringLiteral("Bg"), QStringLiteral("Bulgarian")},
        {QStringLiteral("Ca"), QStringLiteral("Catalan")},
        {QStringLiteral("Cs"), QStringLiteral("Czech")},
        {QStringLiteral("Da"), QStringLiteral("Danish")},
        {QStringLiteral("De"), QStringLiteral("German")},
        {QStringLiteral("El"), QStringLiteral("Greek")},
        {QStringLiteral("En"), QStringLiteral("English")},
        {QStringLiteral("Es"), QStringLiteral("Spanish")},
        {QStringLiteral("Et"), QStringLiteral("Estonian")},
        {QStringLiteral("Fi"), QStringLiteral("Finnish")},
        {QStringLiteral("Fr"), QStringLiteral("French")},
        {QStringLiteral("He"), QStringLiteral("Hebrew")},
        {QStringLiteral("Hi"), QStringLiteral("Hindi")},
        {QStringLiteral("Hr"), QStringLiteral("Croatian")},
        {QStringLiteral("Hu"), QStringLiteral("Hungarian")},
        {QStringLiteral("Id"), QStringLiteral("Indonesian")},
        {QStringLiteral("Is"), QStringLiteral("Icelandic")},
        {QStringLiteral("It"), QStringLiteral("Italian")},
        {QStringLiteral("Ja"), QStringLiteral("Japanese")},
        {QStringLiteral("Ko"), QStringLiteral("Korean")},
        {QStringLiteral("Lt"), QStringLiteral("Lithuanian")},
        {QStringLiteral("Lv"), QStringLiteral("Latvian")},
        {QStringLiteral("Nl"), QStringLiteral("Dutch")},
        {QStringLiteral("No"), QStringLiteral("Norwegian")},
        {QStringLiteral("Pl"), QStringLiteral("Polish")},
        {QStringLiteral("Pt"), QStringLiteral("Portuguese")},
        {QStringLiteral("Ro"), QStringLiteral("Romanian")},
        {QStringLiteral("Ru"), QStringLiteral("Russian")},
        {QStringLiteral("Sk"), QStringLiteral("Slovak")},
        {QStringLiteral("Sl"), QStringLiteral("Slovenian")},
        {QStringLiteral("Sr"), QStringLiteral("Serbian")},
        {QStringLiteral("Sv"), QStringLiteral("Swedish")},
        {QStringLiteral("Th"), QStringLiteral("Thai")},
        {QStringLiteral("Tr"), QStringLiteral("Turkish")},
        {QStringLiteral("Uk"), QStringLiteral("Ukrainian")},
        {QStringLiteral("Vi"), QStringLiteral("Vietnamese")},
        {QStringLiteral("Zh"), QStringLiteral("Chinese")},
        {QStringLiteral("Zh-Hans"), QStringLiteral("Chinese (Simplified)")},
        {QStringLiteral("Zh-Hant"), QStringLiteral("Chinese (Traditional)")},
    };
    return names;
}

// "En, Fr,De" gives "En", "Fr" and "De". Empty parts are kept on purpose of the callers' test:
// "En," gives "En" and an empty part, which no table knows, so the tag is not taken for a language
// list.
QStringList splitList(const QString &tag)
{
    QStringList parts = tag.split(QLatin1Char(','));
    for (QString &part : parts)
        part = part.trimmed();
    return parts;
}

// Works for the set of regions and the hash of languages alike, as both have contains(). One
// unknown part rejects the whole tag: "USA, Atlantis" is no region list.
template <typename Known> bool allIn(const QStringList &parts, const Known &known)
{
    for (const QString &part : parts) {
        if (!known.contains(part))
            return false;
    }
    return !parts.isEmpty();
}

// Accepts "v1.01", "Rev 2" and "Rev A"; "V1.01" and "v1.01 Beta" do not match, so they stay in the
// title.
bool isVersionTag(const QString &tag)
{
    static const QRegularExpression version(QStringLiteral("^(v\\d[\\w.]*|Rev [\\w.]+)$"));
    return version.match(tag).hasMatch();
}

// Dates of prototypes and serials that tell two otherwise equal names apart.
bool isDisambiguationTag(const QString &tag)
{
    // An x stands for an unknown digit of the month or day, as in "2005-08-xx"; the year must be
    // complete.
    static const QRegularExpression date(QStringLiteral("^\\d{4}-[\\dx]{2}-[\\dx]{2}$"));
    // Three to five capitals, a dash and at least four digits, as in "ULUS-10041". More may
    // follow, but no blank.
    static const QRegularExpression serial(QStringLiteral("^[A-Z]{3,5}-\\d{4,}\\S*$"));
    return date.match(tag).hasMatch() || serial.match(tag).hasMatch();
}

} // namespace

Parts parse(const QString &name)
{
    // Matches one tag at the very end, with the blanks before it. Brackets inside brackets do not
    // match, so "Foo (A (B))" keeps its ending as part of the title.
    static const QRegularExpression trailingTag(QStringLiteral("\\s*\\(([^()]*)\\)$"));
    QString rest = name.trimmed();
    QStringList tags;
    // Takes tags off from right to left until the end is no longer a tag. The test for a start
    // above 0 keeps a name such as "(Demo)" whole, as its title would otherwise be empty.
    for (QRegularExpressionMatch match = trailingTag.match(rest);
         match.hasMatch() && match.capturedStart() > 0; match = trailingTag.match(rest)) {
        // Prepending restores the order in the name, which the loop below relies on: the first
        // region, language or version tag wins.
        tags.prepend(match.captured(1).trimmed());
        rest.truncate(match.capturedStart());
    }

    Parts parts;
    parts.title = rest.trimmed();
    for (const QString &tag : std::as_const(tags)) {
        const QStringList list = splitList(tag);
        // "Foo (Europe) (En,Fr) (v1.01) (Demo)" gives the title "Foo (Demo)", the region Europe,
        // the languages En and Fr and the version v1.01. Once regions are set, a second region tag
        // falls through to the title: "Foo (Japan) (Asia)" becomes "Foo (Asia)" with the region
        // Japan.
        if (parts.regions.isEmpty() && allIn(list, regionNames())) {
            parts.regions = list;
        } else if (parts.languages.isEmpty() && allIn(list, languageNames())) {
            parts.languages = list;
        } else if (isVersionTag(tag)) {
            // A further version tag is dropped, unlike a further region tag, because this branch
            // has already claimed it.
            if (parts.version.isEmpty())
                parts.version = tag;
        } else if (!isDisambiguationTag(tag)) {
            // What is left may set two releases apart, so it stays visible. Dates and serials are
            // dropped without a trace in the result.
            parts.title += QStringLiteral(" (%1)").arg(tag);
        }
    }
    return parts;
}

QString flagRegion(const QString &region)
{
    // Flag names differ from the dump lists' for two countries; some Logiqx lists
    // write regions as three-letter codes.
    static const QHash<QString, QString> flags{
        {QStringLiteral("Germany"), QStringLiteral("German")},
        {QStringLiteral("Korea"), QStringLiteral("South Korea")},
        {QStringLiteral("EUR"), QStringLiteral("Europe")},
        {QStringLiteral("JPN"), QStringLiteral("Japan")},
        {QStringLiteral("KOR"), QStringLiteral("South Korea")},
        {QStringLiteral("GER"), QStringLiteral("German")},
        {QStringLiteral("FRA"), QStringLiteral("France")},
        {QStringLiteral("ITA"), QStringLiteral("Italy")},
        {QStringLiteral("SPA"), QStringLiteral("Spain")},
        {QStringLiteral("AUS"), QStringLiteral("Australia")},
        {QStringLiteral("CHN"), QStringLiteral("China")},
        {QStringLiteral("RUS"), QStringLiteral("Russia")},
        {QStringLiteral("GRE"), QStringLiteral("Greece")},
    };
    // A region not in the table is its own flag name. The result is for flags: impliedLanguage()
    // knows "Korea" and "Germany", not the "South Korea" and "German" returned here.
    return flags.value(region, region);
}

QStringList languageWords(const QStringList &codes)
{
    QStringList words;
    // An unknown code is passed through as it is, so the result has as many items as the input, in
    // the same order.
    for (const QString &code : codes)
        words << languageNames().value(code, code);
    return words;
}

// Gives the language as a word, like languageWords(), not as a code. Regions without an entry,
// such as Europe, Canada or Switzerland, give an empty string.
QString impliedLanguage(const QString &region)
{
    static const QHash<QString, QString> languages{
        {QStringLiteral("Japan"), QStringLiteral("Japanese")},
        {QStringLiteral("USA"), QStringLiteral("English")},
        {QStringLiteral("UK"), QStringLiteral("English")},
        {QStringLiteral("Australia"), QStringLiteral("English")},
        {QStringLiteral("Korea"), QStringLiteral("Korean")},
        {QStringLiteral("Germany"), QStringLiteral("German")},
        {QStringLiteral("France"), QStringLiteral("French")},
        {QStringLiteral("Spain"), QStringLiteral("Spanish")},
        {QStringLiteral("Italy"), QStringLiteral("Italian")},
        {QStringLiteral("Russia"), QStringLiteral("Russian")},
        {QStringLiteral("Netherlands"), QStringLiteral("Dutch")},
        {QStringLiteral("Portugal"), QStringLiteral("Portuguese")},
        {QStringLiteral("Poland"), QStringLiteral("Polish")},
        {QStringLiteral("Greece"), QStringLiteral("Greek")},
        {QStringLiteral("Sweden"), QStringLiteral("Swedish")},
        {QStringLiteral("Denmark"), QStringLiteral("Danish")},
        {QStringLiteral("Norway"), QStringLiteral("Norwegian")},
        {QStringLiteral("Finland"), QStringLiteral("Finnish")},
    };
    return languages.value(region);
}

QString discId(const QString &serial)
{
    const QString trimmed = serial.trimmed();
    const qsizetype dash = trimmed.indexOf(QLatin1Char('-'));
    // Splits at the first dash. Without one the whole serial goes into `letters`, and the trimming
    // of the number below does not apply to it.
    QString letters = dash < 0 ? trimmed : trimmed.left(dash);
    QString number = dash < 0 ? QString() : trimmed.mid(dash + 1);
    const qsizetype slash = letters.indexOf(QLatin1Char('/'));
    // With two prefixes before the dash the first one counts: "UCES/UCUS-00001" becomes
    // "UCES00001".
    if (slash >= 0)
        letters.truncate(slash);
    // Ends the number at the next dash or slash, so of "ULES-00123/ULES-00124" the first serial
    // remains.
    for (qsizetype i = 0; i < number.size(); ++i) {
        if (number.at(i) == QLatin1Char('-') || number.at(i) == QLatin1Char('/')) {
            number.truncate(i);
            break;
        }
    }
    // Editions add letters after the number ("ULUS-10002GH"); the disc keeps the number.
    if (!number.isEmpty() && number.at(0).isDigit()) {
        // Done just for numbers that start with a digit; otherwise the count would be 0 and the
        // whole second half would be lost.
        qsizetype digits = 0;
        while (digits < number.size() && number.at(digits).isDigit())
            ++digits;
        number.truncate(digits);
    }
    // Joined without the dash: "ULUS-10002GH" gives "ULUS10002". An empty serial gives an empty
    // ID.
    return letters + number;
}

} // namespace DumpName
