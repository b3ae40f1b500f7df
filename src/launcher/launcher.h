#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Starting the five external emulators on an image, an application or a demo.
// The command-line rules are plain functions so that one table of tests covers them.
namespace Launcher {

enum class Emulator { Voska, Branto, Norvik, Kaldor, Fenwix };
enum class Browser { Umd, Applications, Demos };

// What to start: the program (absolute path), its arguments and its working folder.
struct Command {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool isValid() const { return !program.isEmpty(); }
};

// The command that starts `emulator` from `emulatorFolder` on `path` for `browser`.
// Invalid when the emulator's program cannot be found in its folder.
Command buildCommand(Emulator emulator, Browser browser, const QString &emulatorFolder, const QString &path,
                     bool voskaAutorun);

// The folder setting of an emulator (empty when not set).
QString emulatorFolder(Emulator emulator);

// "VOSKA's path hasn't been set. Go to Configuration and set the path" and its siblings.
QString folderNotSetText(Emulator emulator);

// The whole launch of a browser's slot: reads the folder setting (a critical box
// parented to `parent` when it is empty), builds the command and starts it
// detached. Returns true when a process was started.
bool launch(Emulator emulator, Browser browser, const QString &path, QWidget *parent);

} // namespace Launcher

enum VoskaLoadMode { UmdImage, File };

// Starts VOSKA on a disc image (UmdImage) or an executable file (File);
// does nothing for an empty path.
void launchVOSKA(VoskaLoadMode mode, const QString &path, QWidget *parent);
