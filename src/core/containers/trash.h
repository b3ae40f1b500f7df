#pragma once

#include <string>

// Moves a converted image's source to the desktop trash (never deletes it), so a
// user who changes their mind can take it back. False with the reason when the
// file system has no trash the file can go to.
bool moveSourceToTrash(const std::string &path, std::string *error);
