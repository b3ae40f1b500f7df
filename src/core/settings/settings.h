#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QSettings;

// A memory stick an emulator keeps in a folder of its own, found on this machine: the
// browsers offer it as a source beside the device and the local folder.
struct EmulatorStick {
    int source = 0;    // its MemoryStickSource index (fixed per kind, so that it is remembered)
    QString key;       // what "quindle.ini" remembers of it: "ppsspp", "retroarch", ...
    QString name;      // shown in the source selectors and copy menus
    QString pspFolder; // its PSP folder, SAVEDATA and GAME below

    bool operator==(const EmulatorStick &other) const
    {
        return source == other.source && key == other.key && name == other.name &&
               pspFolder == other.pspFolder;
    }
};

// The settings the core works with, as a value: whoever calls the core passes
// the values it is to use (the program its settings store, the tools "quindle.ini").
struct Settings {
    QString voskapath;
    QString brantopath;
    QString kaldorpath;
    QString fenwixpath;
    QString norvpath;
    QString pspdevpath;
    QString localdir;
    QStringList umdfolders;
    bool includeSubfolders = false; // scan the folders below the UMD folders too
    // A folder of pictures named after each dump (Named_Boxarts, Named_Snaps, Named_Titles).
    QString thumbnailsFolder;
    bool voskaAutorun = true;
    // Not settings of the file: what is found on this machine when the values are taken.
    QList<EmulatorStick> emulatorSticks;
};

namespace SettingsKeys
{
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
inline const QString includeSubfolders = QStringLiteral("/settings/includesubfolders");
inline const QString thumbnailsFolder = QStringLiteral("/settings/thumbnailsfolder");
// The folder a file chooser last used for one kind of file: lastFolder + "/" + kind.
inline const QString lastFolder = QStringLiteral("/lastfolder");
inline const QString windowPos = QStringLiteral("settings/windowpos");
inline const QString windowSize = QStringLiteral("settings/windowsize");
// The whole window geometry (QWidget::saveGeometry); the two keys above are read
// only when it is absent (settings of an older version).
inline const QString windowGeometry = QStringLiteral("settings/windowgeometry");
inline const QString voskaAutorun = QStringLiteral("/voska/autorun");
inline const QString voskaShowConsole = QStringLiteral("/voska/show_console");
// The compression dialogs' choices and the folder their file choosers open in.
inline const QString csoBlockSize = QStringLiteral("/compression/csoblocksize");
inline const QString csoLevel = QStringLiteral("/compression/csolevel");
inline const QString sevenSoLevel = QStringLiteral("/compression/7solevel");
inline const QString zsoLevel = QStringLiteral("/compression/zsolevel");
// The CHD form's codec choice (0: lzma, zlib, huff, flac; 1: zstd) and hunk size.
inline const QString chdCodecs = QStringLiteral("/compression/chdcodecs");
inline const QString chdHunkBytes = QStringLiteral("/compression/chdhunkbytes");
// Whether a re-encoded CHD's old file goes to the trash (else it is replaced).
inline const QString reencodeToTrash = QStringLiteral("/compression/reencodetotrash");
inline const QString verifyConversions = QStringLiteral("/compression/verify");
inline const QString lastImageFolder = QStringLiteral("/compression/lastimagefolder");
} // namespace SettingsKeys

// The values of a settings file (empty when a key is absent). The UMD folders come
// from the list key, else from the comma-joined key of older versions.
Settings readSettings(const QSettings &file);

// The UMD folders of a stored comma-joined list: split at "," with empty parts dropped.
QStringList splitUmdPaths(const QString &umdpaths);
