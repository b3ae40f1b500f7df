/*
 * Keeps one ini file open and offers its contents in two ways: as the plain values inherited from
 * Settings, and key by key through m_settings. Construction does not fill the inherited values;
 * load() does. setValue() writes the file but leaves those values as they were, while
 * setUmdFolders() updates both.
 */
#include "gui/common/appsettings.h"

#include "core/launcher/emulatordetection.h"
#include "core/launcher/emulatorsticks.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace
{
// The function-local static is built on the first call, and it is the sole owner of the
// process-wide object.
std::unique_ptr<AppSettings> &ownedInstance()
{
    static std::unique_ptr<AppSettings> instance;
    return instance;
}
} // namespace

AppSettings::AppSettings(const QString &fileName)
    : m_settings(fileName, QSettings::IniFormat)
{
}

void AppSettings::load()
{
    static_cast<Settings &>(*this) = readSettings(m_settings);
}

Settings AppSettings::values() const
{
    // Copies just the Settings part, so the fresh values set below do not reach this object.
    Settings settings = *this;
    settings.voskaAutorun = readSettings(m_settings).voskaAutorun;
    settings.emulatorSticks = findEmulatorSticks(Launcher::DetectionEnvironment::current(),
                                                 appImagePrograms(emulatorList().entries));
    return settings;
}

Launcher::EmulatorList AppSettings::emulatorList() const
{
    return Launcher::readEmulatorList(m_settings);
}

void AppSettings::setEmulatorList(const Launcher::EmulatorList &list)
{
    Launcher::writeEmulatorList(m_settings, list);
}

QVariant AppSettings::value(const QString &key, const QVariant &defaultValue) const
{
    return m_settings.value(key, defaultValue);
}

void AppSettings::setValue(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
}

QString AppSettings::lastFolder(const QString &kind) const
{
    const QString folder = m_settings.value(SettingsKeys::lastFolder + QLatin1Char('/') + kind).toString();
    // A remembered folder that has since been deleted also falls back to home.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void AppSettings::rememberFolder(const QString &kind, const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // "/a/b.iso" is remembered as "/a". A path that does not exist counts as a file, so its parent
    // is stored.
    setValue(SettingsKeys::lastFolder + QLatin1Char('/') + kind,
             info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

void AppSettings::setUmdFolders(const QStringList &folders)
{
    umdfolders = folders;
    m_settings.setValue(SettingsKeys::umdFolders, folders);
    m_settings.setValue(SettingsKeys::umdPaths, folders.join(QLatin1Char(',')));
    m_settings.sync();
}

AppSettings *AppSettings::instance()
{
    if (!ownedInstance())
        return resetInstance();
    return ownedInstance().get();
}

AppSettings *AppSettings::resetInstance(const QString &fileName)
{
    // The previous instance is destroyed here, so pointers taken from it earlier must not be used
    // again.
    ownedInstance() = std::make_unique<AppSettings>(fileName);
    return ownedInstance().get();
}
