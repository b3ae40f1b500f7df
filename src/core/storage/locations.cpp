#include "core/storage/locations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{
const QString kName = QStringLiteral("quindle");
const QString kSettingsName = QStringLiteral("quindle.ini");
const QString kCacheName = QStringLiteral("userdata.db");
const QString kLibraryName = QStringLiteral("library.db");
const QString kCatalogueName = QStringLiteral("database.db");

QString inFolder(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

bool holdsPortableFiles(const QString &folder)
{
    const QDir dir(folder);
    return QFileInfo::exists(dir.filePath(kSettingsName)) ||
           QFileInfo(dir.filePath(QStringLiteral("data/") + kCatalogueName)).isFile();
}

Locations &currentLocations()
{
    static Locations locations = Locations::portable();
    return locations;
}
} // namespace

QString Locations::userCatalogue() const
{
    return inFolder(userDataFolder, kCatalogueName);
}

QString Locations::sharedCatalogue() const
{
    return inFolder(sharedDataFolder, kCatalogueName);
}

QString Locations::catalogueFile() const
{
    const QString user = userCatalogue();
    return QFileInfo(user).isFile() ? user : sharedCatalogue();
}

QString Locations::dataPath(const QString &relative) const
{
    const QString user = inFolder(userDataFolder, relative);
    if (QFileInfo::exists(user) || sharedDataFolder == userDataFolder)
        return user;
    const QString shared = inFolder(sharedDataFolder, relative);
    return QFileInfo::exists(shared) ? shared : user;
}

bool Locations::createFolders(QString *problem) const
{
    // A portable folder is the user's to lay out, as it always was.
    if (layout == Layout::Portable)
        return true;
    for (const QString &folder :
         {QFileInfo(settingsFile).absolutePath(), QFileInfo(cacheFile).absolutePath(), userDataFolder}) {
        if (!QDir().mkpath(folder)) {
            if (problem)
                *problem = QCoreApplication::translate("Locations", "%1: cannot create the folder")
                               .arg(QDir::toNativeSeparators(folder));
            return false;
        }
    }
    return true;
}

QStringList Locations::describe() const
{
    const auto native = [](const QString &path) {
        return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    };
    QStringList lines;
    lines << QCoreApplication::translate("Locations", "Layout: %1")
                 .arg(layout == Layout::Portable
                          ? QCoreApplication::translate("Locations", "portable (one folder holds everything)")
                          : QCoreApplication::translate("Locations",
                                                        "installed (your own folders, shipped data)"));
    lines << QCoreApplication::translate("Locations", "Settings: %1").arg(native(settingsFile));
    lines << QCoreApplication::translate("Locations", "Collection cache: %1").arg(native(cacheFile));
    lines << QCoreApplication::translate("Locations", "Your library (play time, favourites): %1")
                 .arg(native(libraryFile));
    const QString catalogue = catalogueFile();
    lines << QCoreApplication::translate("Locations", "Game catalogue: %1%2")
                 .arg(native(catalogue), QFileInfo(catalogue).isFile()
                                             ? QString()
                                             : QCoreApplication::translate("Locations", " (missing)"));
    lines << QCoreApplication::translate("Locations", "Your data (imported catalogue, pictures): %1")
                 .arg(native(userDataFolder));
    if (sharedDataFolder != userDataFolder)
        lines << QCoreApplication::translate("Locations", "Shipped data: %1").arg(native(sharedDataFolder));
    return lines;
}

Locations Locations::portable(const QString &folder)
{
    Locations locations;
    locations.layout = Layout::Portable;
    locations.settingsFile = inFolder(folder, kSettingsName);
    locations.cacheFile = inFolder(folder, kCacheName);
    locations.libraryFile = inFolder(folder, kLibraryName);
    locations.userDataFolder = inFolder(folder, QStringLiteral("data"));
    locations.sharedDataFolder = locations.userDataFolder;
    return locations;
}

Locations Locations::installed(const QString &executableFolder)
{
    // The generic locations plus the name give what QStandardPaths gives an
    // application "quindle" without an organisation, whatever this process is called.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    Locations locations;
    locations.layout = Layout::Installed;
    locations.settingsFile = QDir(config).filePath(kName + QLatin1Char('/') + kSettingsName);
    locations.userDataFolder = QDir(data).filePath(kName);
    locations.cacheFile = QDir(locations.userDataFolder).filePath(kCacheName);
    locations.libraryFile = QDir(locations.userDataFolder).filePath(kLibraryName);
    locations.sharedDataFolder = QDir::cleanPath(executableFolder + QStringLiteral("/../share/") + kName);
    return locations;
}

Locations Locations::resolve(const QString &workingFolder, const QString &executableFolder)
{
    for (const QString &folder : {workingFolder, executableFolder}) {
        if (!folder.isEmpty() && holdsPortableFiles(folder))
            return portable(QDir(folder).absolutePath());
    }
    return installed(executableFolder);
}

Locations Locations::resolve()
{
    return resolve(QDir::currentPath(), QCoreApplication::applicationDirPath());
}

const Locations &Locations::current()
{
    return currentLocations();
}

void Locations::setCurrent(const Locations &locations)
{
    currentLocations() = locations;
}
