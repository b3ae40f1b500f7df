/*
 * Starts the program: it answers text-only options, settles where the files lie, lets one window
 * serve a data folder, and runs that window until it closes. The order matters, because the
 * window's constructor reads Locations::current() and AppSettings::instance(), so both are set
 * before it. With --startup-check the single-instance step is skipped, the window closes itself,
 * and a start-up problem it kept turns the exit status into 1. The databases are closed last,
 * after the window is gone.
 */
#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "gui/app/quindle.h"
#include "gui/app/singleinstance.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QVersionNumber>

#include <cstdio>
#include <memory>

namespace
{
void say(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

const QCommandLineOption &startupCheckOption()
{
    // Built on the first call and shared after it, so the option added to the parser and the one
    // asked about in main are the same.
    static const QCommandLineOption option(
        QStringLiteral("startup-check"),
        QStringLiteral("Start as usual without asking anything, then close the window and end. Prints "
                       "where the files are; the exit status is 1 when the catalogue, the collection "
                       "cache or the library could not be opened."));
    return option;
}

// Handles --help and --version (ending the process) and any bad option.
void parseCommandLine(QCommandLineParser &parser, const QCoreApplication &app)
{
    parser.setApplicationDescription(QStringLiteral("Manages a collection of PSP disc images."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(startupCheckOption());
    // Does not return for --help, --version or an unknown option: process prints its text and ends
    // the program.
    parser.process(app);
}

// --help and --version need no display: answered before a window system is looked for.
bool asksOnlyForText(int argc, char *argv[])
{
    // Starts at 1 to pass over the program name. The test looks at every argument, so "quindle
    // --startup-check -v" is answered as text too.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all" ||
            argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    // No organisation: the XDG folders are then ".../quindle" exactly.
    QCoreApplication::setApplicationName(QStringLiteral("quindle"));
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationVersion(QStringLiteral(QUINDLE_VERSION));
    if (asksOnlyForText(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        parseCommandLine(parser, app);
        return 0;
    }

    // Has to exist before the icon is loaded, since Qt's pixmaps need a running GUI application.
    QApplication app(argc, argv);
    // The desktop entry it belongs to (window grouping, Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUINDLE_APP_ID));
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/quindle/app/quindle-%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);

    QCommandLineParser parser;
    parseCommandLine(parser, app);

    const Locations locations = Locations::resolve();
    QString problem;
    // A folder that cannot be created is only reported; the start goes on, and the window says
    // what it could not open.
    if (!locations.createFolders(&problem))
        say(stderr, QStringLiteral("quindle: %1").arg(problem));
    Locations::setCurrent(locations);

    const bool check = parser.isSet(startupCheckOption());
    // One window per data folder: a second start brings the first forward. The check
    // looks at the files as they are and takes no part.
    std::unique_ptr<SingleInstance> instance;
    if (!check) {
        // The folder of the library file identifies the instance, so starts with different data
        // folders do not meet. The program name is dropped from the arguments handed over.
        instance = std::make_unique<SingleInstance>(QFileInfo(locations.libraryFile).absolutePath());
        switch (instance->start(QCoreApplication::arguments().mid(1))) {
        case SingleInstance::Role::Handed:
            say(stderr, QStringLiteral("quindle: already running on this data folder; its window was brought "
                                       "forward"));
            return 0;
        case SingleInstance::Role::Failed: {
            say(stderr, QStringLiteral("quindle: %1").arg(instance->problem()));
            QMessageBox box(QMessageBox::Critical, QStringLiteral("quindle"), instance->problem(),
                            QMessageBox::Ok);
            // The problem text may hold a path, which must not be read as markup.
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return 1;
        }
        case SingleInstance::Role::First:
            // The first instance can have a problem as well; it is printed and the start
            // continues.
            if (!instance->problem().isEmpty())
                say(stderr, QStringLiteral("quindle: %1").arg(instance->problem()));
            break;
        }
    }
    AppSettings::resetInstance(locations.settingsFile);

    int exitCode = 0;
    {
        // The inner block destroys the window before closeDatabases runs, so that nothing in it
        // still uses a connection when that is closed.
        quindle window(nullptr, check ? quindle::Start::Unattended : quindle::Start::Interactive);
        if (instance)
            QObject::connect(instance.get(), &SingleInstance::argumentsReceived, &window,
                             &quindle::comeForward);
        // The title shows major and two-digit minor only: version 1.5.2 becomes "quindle v1.05".
        const QVersionNumber version = QVersionNumber::fromString(QStringLiteral(QUINDLE_VERSION));
        window.setWindowTitle(QStringLiteral("quindle v%1.%2")
                                  .arg(version.majorVersion())
                                  .arg(version.minorVersion(), 2, 10, QLatin1Char('0')));
        window.show();
        if (check) {
            // Closed the way a user closes it, once the event loop runs.
            QTimer::singleShot(0, &window, &QWidget::close);
        }
        exitCode = app.exec();
        // Read while the window still exists, as it owns the notices and the problem. Notices
        // alone leave the exit status unchanged.
        if (check) {
            for (const QString &line : locations.describe())
                say(stdout, line);
            for (const QString &notice : window.startupNotices())
                say(stderr, QStringLiteral("quindle: %1").arg(notice));
            if (!window.startupProblem().isEmpty()) {
                say(stderr, QStringLiteral("quindle: %1").arg(window.startupProblem()));
                exitCode = 1;
            }
        }
    }
    closeDatabases();
    return exitCode;
}
