#pragma once

// What tells whether a file is still the one that was read: the same file
// (device and inode) with the same size and modification time. A conversion
// takes it when it opens its source, and the source goes to the trash only
// while it still matches, so that a file that was still growing (a download,
// a dump in progress) or was replaced meanwhile is never thrown away.
//
// Header-only and free of Qt: the container core uses it too.

#include <sys/stat.h>

#include <string>

struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    bool known() const { return size >= 0; }

    static FileState from(const struct stat &st)
    {
        FileState state;
        state.device = st.st_dev;
        state.inode = st.st_ino;
        state.size = st.st_size;
        state.modified = st.st_mtim;
        return state;
    }
};

inline bool fileStateOf(int fd, FileState *state)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    *state = FileState::from(st);
    return true;
}

// Follows links: the state of the file a link points to.
inline bool fileStateAt(const std::string &path, FileState *state)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    *state = FileState::from(st);
    return true;
}

// How `now` differs from `then`, in words for a message; empty when it does not.
inline std::string fileStateChange(const FileState &then, const FileState &now)
{
    if (then.device != now.device || then.inode != now.inode)
        return "it was replaced by another file";
    if (then.size != now.size)
        return "its size changed from " + std::to_string(then.size) + " to " + std::to_string(now.size) +
               " bytes";
    if (then.modified.tv_sec != now.modified.tv_sec || then.modified.tv_nsec != now.modified.tv_nsec)
        return "it was modified";
    return std::string();
}
