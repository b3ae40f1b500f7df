#pragma once

#include <QString>
#include <QStringList>

// Where the program and its command-line tools keep their files.
//
// Portable: "quindle.ini", "userdata.db", "library.db" and "data/" (catalogue, pictures) in one
// folder, found by a "quindle.ini" or a "data/database.db" in the working folder or
// beside the executable. Installed: the user's XDG folders for what the user owns,
// and the data shipped beside the executable ("../share/quindle") for the rest;
// nothing is ever written there.
struct Locations {
    enum class Layout { Portable, Installed };

    Layout layout = Layout::Portable;
    QString settingsFile; // quindle.ini
    QString cacheFile;    // userdata.db
    // library.db beside the cache: the user's own data about each game (play time,
    // favourites, emulator choices), never set aside with a damaged cache.
    QString libraryFile;
    QString userDataFolder;   // an imported catalogue and the user's picture overrides
    QString sharedDataFolder; // the shipped catalogue and pictures; read-only when installed

    // The catalogue an import writes, and the shipped one.
    QString userCatalogue() const;
    QString sharedCatalogue() const;
    // The user's catalogue when there is one, else the shipped one.
    QString catalogueFile() const;
    // An installed catalogue is never written, nor created when it is missing.
    bool catalogueReadOnly() const { return layout == Layout::Installed; }

    // The first of "<user data>/<relative>" and "<shared data>/<relative>" that
    // exists, else the first of them (which does not exist).
    QString dataPath(const QString &relative) const;

    // Creates the folders the program writes into (settings, cache, user data);
    // false with `problem` naming the folder when one cannot be made.
    bool createFolders(QString *problem = nullptr) const;

    // "Settings: <file>" and so on, one line per location, for Help → About and --help.
    QStringList describe() const;

    // The portable layout in `folder`; paths stay relative to the working folder
    // when `folder` is empty (what the tests and the run folders rely on).
    static Locations portable(const QString &folder = QString());
    // The installed layout: XDG folders named "quindle" (as QStandardPaths gives them
    // to an application "quindle" of no organisation), shipped data found from the
    // executable's folder so that any install prefix works.
    static Locations installed(const QString &executableFolder);
    // Portable when the working folder or the executable's folder holds a
    // "quindle.ini" or a "data/database.db" (the working folder first), else installed.
    static Locations resolve(const QString &workingFolder, const QString &executableFolder);
    // resolve() for this process.
    static Locations resolve();

    // The locations of this process: portable in the working folder until set.
    static const Locations &current();
    static void setCurrent(const Locations &locations);
};
