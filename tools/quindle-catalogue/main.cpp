// Builds the game database from a list of disc dumps (clrmamepro or Logiqx DAT)
// and optional lists of genre, publisher, developer and release year by serial.

#include "core/catalogue/catalogueupdate.h"
#include "core/catalogue/partiallist.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quindle-catalogue"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Builds quindle's game database from DAT files."));
    parser.addHelpOption();
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("The database to write."),
                                    QStringLiteral("file"));
    const QCommandLineOption genre(QStringLiteral("genre"), QStringLiteral("Genres by serial."),
                                   QStringLiteral("dat"));
    const QCommandLineOption publisher(QStringLiteral("publisher"), QStringLiteral("Publishers by serial."),
                                       QStringLiteral("dat"));
    const QCommandLineOption developer(QStringLiteral("developer"), QStringLiteral("Developers by serial."),
                                       QStringLiteral("dat"));
    const QCommandLineOption year(QStringLiteral("year"), QStringLiteral("Release years by serial."),
                                  QStringLiteral("dat"));
    parser.addOptions({output, genre, publisher, developer, year});
    parser.addPositionalArgument(QStringLiteral("dumps"), QStringLiteral("The DAT listing the disc dumps."));
    // parse(), not process(): a bad command line exits 2 like every other tool's.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "quindle-catalogue: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }

    if (!parser.isSet(output) || parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return 2;
    }

    Catalogue::Sources sources;
    sources.dumps = parser.positionalArguments().first();
    sources.genre = parser.value(genre);
    sources.publisher = parser.value(publisher);
    sources.developer = parser.value(developer);
    sources.year = parser.value(year);

    const QString target = parser.value(output);
    // A fixdat or have list names some dumps only: over a catalogue it would make
    // every other image of the collection unknown.
    if (PartialList::isPartialList(sources.dumps) && QFileInfo::exists(target)) {
        std::fprintf(
            stderr,
            "quindle-catalogue: %s lists only some dumps (a fixdat or have list): write its catalogue "
            "to a new file, not over %s\n",
            qPrintable(sources.dumps), qPrintable(target));
        return 2;
    }
    // Only a catalogue of ours is replaced: a slip of the option never costs a file.
    QString error;
    if (!Catalogue::mayReplace(target, &error)) {
        std::fprintf(stderr, "quindle-catalogue: %s\n", qPrintable(error));
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    // The catalogue being replaced gives the facts of the lists not named, and the comparison.
    CatalogueUpdate::Changes changes;
    if (!CatalogueUpdate::import(sources, target, target, &changes, &error)) {
        std::fprintf(stderr, "quindle-catalogue: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s: %s (%lld ms)\n", qPrintable(target), qPrintable(changes.text()),
                static_cast<long long>(timer.elapsed()));
    return 0;
}
