/*
 * Keeps one process-wide settings object over an INI file, with its folder paths cached in public
 * fields. The fields stay empty until load() runs. value() and setValue() work on the stored keys
 * alone, so a path written with setValue() shows in its field only after another load();
 * setUmdFolders() changes the field and the file together.
 */
#include "core/settings/appsettings.h"

#include <memory>

namespace {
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
    const auto read = [this](const QString &key) { return m_settings.value(key, QString()).toString(); };
    voskapath = read(SettingsKeys::voskaPath);
    brantopath = read(SettingsKeys::brantoPath);
    kaldorpath = read(SettingsKeys::kaldorPath);
    fenwixpath = read(SettingsKeys::fenwixPath);
    norvpath = read(SettingsKeys::norvPath);
    pspdevpath = read(SettingsKeys::pspDevPath);
    localdir = read(SettingsKeys::localDir);
    // The list key wins whenever it is present, even with an empty list; the comma-joined key is
    // read only in its absence.
    if (m_settings.contains(SettingsKeys::umdFolders)) {
        umdfolders = m_settings.value(SettingsKeys::umdFolders).toStringList();
        umdfolders.removeAll(QString());
    } else {
        umdfolders = splitUmdPaths(read(SettingsKeys::umdPaths));
    }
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
    // Destroys the previous object, so a pointer kept from instance() must be fetched again. The
    // new object's path fields are empty until load().
    ownedInstance() = std::make_unique<AppSettings>(fileName);
    return ownedInstance().get();
}

QStringList splitUmdPaths(const QString &umdpaths)
{
    return umdpaths.split(QLatin1Char(','), Qt::SkipEmptyParts);
}
