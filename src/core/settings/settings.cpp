/*
 * Copies a settings file into a plain Settings value in one pass, so the caller needs no QSettings
 * afterwards. Absent text keys give empty strings, subfolder scanning defaults to off and autorun
 * to on. emulatorSticks stays empty here, as it does not come from the file.
 */
#include "core/settings/settings.h"

#include <QSettings>

Settings readSettings(const QSettings &file)
{
    const auto read = [&file](const QString &key) { return file.value(key, QString()).toString(); };
    Settings settings;
    settings.voskapath = read(SettingsKeys::voskaPath);
    settings.brantopath = read(SettingsKeys::brantoPath);
    settings.kaldorpath = read(SettingsKeys::kaldorPath);
    settings.fenwixpath = read(SettingsKeys::fenwixPath);
    settings.norvpath = read(SettingsKeys::norvPath);
    settings.pspdevpath = read(SettingsKeys::pspDevPath);
    settings.localdir = read(SettingsKeys::localDir);
    // A present list key wins, even when its list is empty.
    if (file.contains(SettingsKeys::umdFolders)) {
        settings.umdfolders = file.value(SettingsKeys::umdFolders).toStringList();
        settings.umdfolders.removeAll(QString());
    } else {
        settings.umdfolders = splitUmdPaths(read(SettingsKeys::umdPaths));
    }
    settings.includeSubfolders = file.value(SettingsKeys::includeSubfolders, false).toBool();
    settings.thumbnailsFolder = read(SettingsKeys::thumbnailsFolder);
    // Read, like every launch reads it; it changes nothing on the command line.
    file.value(SettingsKeys::voskaShowConsole, true);
    settings.voskaAutorun = file.value(SettingsKeys::voskaAutorun, true).toBool();
    return settings;
}

QStringList splitUmdPaths(const QString &umdpaths)
{
    // "a,,b" gives "a" and "b", and an empty string gives an empty list.
    return umdpaths.split(QLatin1Char(','), Qt::SkipEmptyParts);
}
