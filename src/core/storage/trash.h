#pragma once

// The user's trash, as desktops share it (the freedesktop.org trash
// specification): the home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) for what lies on its file system, and the trash at the
// top of any other file system ($topdir/.Trash/$uid when an administrator made a
// sticky .Trash there, else $topdir/.Trash-$uid). Each trashed item gets its
// info/NAME.trashinfo (where it was, when it went) before it moves into
// files/NAME, under a name no other item uses, so file managers list it and can
// put it back. Missing trash folders are created, private to the user.
//
// Nothing is ever deleted here: when no trash can take an item, it stays where
// it is and the outcome says why. Paths are the file system's bytes (a name
// need not be UTF-8).

#include "core/common/filestate.h"

#include <string>

namespace Trash
{

struct Outcome {
    // The item is in the trash.
    bool moved = false;
    // The trash folder used (holding files/ and info/).
    std::string trashFolder;
    // Where the item is now: trashFolder + "/files/" + its name there.
    std::string trashedPath;
    // Without `moved`: why the item stayed where it was. With it: what could not
    // be removed after a copy into the home trash (the trash holds it all).
    std::string problem;
};

// The home trash folder; empty when neither $XDG_DATA_HOME nor the home folder
// is an absolute path (then there is none: never one in the working folder).
std::string homeTrashFolder();

// Moves `path` (a file, a folder, or a link itself, which is not followed) into
// the trash of its own file system; nothing is copied. With `expected`, it is
// moved only while the file it names (links followed) is still that one,
// unchanged.
Outcome moveToTrash(const std::string &path, const FileState *expected = nullptr);

// Moves `path` into the home trash. From another file system (a PSP or a USB
// stick) it is copied into the home trash and then removed, which frees its
// space there; when the copy fails, the copy is undone and `path` is untouched.
Outcome moveToHomeTrash(const std::string &path);

// Whether moveToHomeTrash would copy `path` (it lies on another file system
// than the home trash, or there is no home trash to compare with).
bool copiesToHomeTrash(const std::string &path);

// The Path= value of a trash info file: bytes outside RFC 2396's unreserved
// characters and "/" as %XX.
std::string percentEncoded(const std::string &path);

} // namespace Trash
