#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The one process-wide settings store: "quindle.ini" plus the cached folder paths
// that the rest of the program reads. Only the settings dialog writes the paths.
class AppSettings
{
public:
    explicit AppSettings(const QString &fileName = QStringLiteral("quindle.ini"));

    // Fills the eight cached fields from the file (empty when a key is absent).
    void load();

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Writes the key and puts it on disk before returning.
    void setValue(const QString &key, const QVariant &value);

    // Stores the UMD folders under the list key and, comma-joined, under the old key
    // that earlier versions read.
    void setUmdFolders(const QStringList &folders);

    QString fileName() const { return m_settings.fileName(); }

    // The process-wide instance: created on first use from "quindle.ini" in the
    // working directory and kept until the process ends.
    static AppSettings *instance();
    // Replaces the process-wide instance (tests point it at a file of their own).
    static AppSettings *resetInstance(const QString &fileName = QStringLiteral("quindle.ini"));

    QString voskapath;
    QString brantopath;
    QString kaldorpath;
    QString fenwixpath;
    QString norvpath;
    QString pspdevpath;
    QString localdir;
    QStringList umdfolders;

private:
    QSettings m_settings;
};

namespace SettingsKeys {
inline const QString voskaPath = QStringLiteral("/emupath/voskapath");
inline const QString brantoPath = QStringLiteral("/emupath/brantopath");
inline const QString kaldorPath = QStringLiteral("/emupath/kaldorpath");
inline const QString fenwixPath = QStringLiteral("/emupath/fenwixpath");
inline const QString norvPath = QStringLiteral("/emupath/norvpath");
inline const QString pspDevPath = QStringLiteral("/device/pspdevpath");
inline const QString localDir = QStringLiteral("/local/localdir");
inline const QString umdPaths = QStringLiteral("/settings/umdpaths");
// A list, so that a folder name holding a comma stays one folder.
inline const QString umdFolders = QStringLiteral("/settings/umdfolders");
inline const QString windowPos = QStringLiteral("settings/windowpos");
inline const QString windowSize = QStringLiteral("settings/windowsize");
inline const QString voskaAutorun = QStringLiteral("/voska/autorun");
inline const QString voskaShowConsole = QStringLiteral("/voska/show_console");
} // namespace SettingsKeys

// The UMD folders of a stored list: split at "," with empty parts dropped.
QStringList splitUmdPaths(const QString &umdpaths);
