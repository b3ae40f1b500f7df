#pragma once

#include "core/launcher/emulatorentry.h"
#include "core/settings/settings.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The one process-wide settings store of the program: "quindle.ini" plus the
// values read from it. Only the settings dialog writes the paths; the core gets
// them as a value (values()).
class AppSettings : public Settings
{
public:
    explicit AppSettings(const QString &fileName = QStringLiteral("quindle.ini"));

    // Fills the values from the file (empty when a key is absent).
    void load();
    // The values as they stand now, for the core (the VOSKA options read afresh, the
    // emulators' memory sticks looked for).
    Settings values() const;

    // The emulators in the user's order, the five built in included, and the default one.
    Launcher::EmulatorList emulatorList() const;
    // Writes the list and puts it on disk.
    void setEmulatorList(const Launcher::EmulatorList &list);

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // Writes the key and puts it on disk before returning.
    void setValue(const QString &key, const QVariant &value);

    // Stores the UMD folders under the list key and, comma-joined, under the old key
    // that earlier versions read.
    void setUmdFolders(const QStringList &folders);

    QString fileName() const { return m_settings.fileName(); }

    // Where a file chooser for one kind of file ("images", "umdfolders", ...) opens:
    // the folder last used for that kind, else the home folder.
    QString lastFolder(const QString &kind) const;
    // Remembers the folder of `path` (a file, or a folder itself) for that kind.
    void rememberFolder(const QString &kind, const QString &path);

    // The process-wide instance: created on first use from "quindle.ini" in the
    // working directory and kept until the process ends.
    static AppSettings *instance();
    // Replaces the process-wide instance (tests point it at a file of their own).
    static AppSettings *resetInstance(const QString &fileName = QStringLiteral("quindle.ini"));

private:
    // Reading an array moves QSettings' group: no value changes.
    mutable QSettings m_settings;
};
