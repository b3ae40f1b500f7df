#pragma once

// Reads single files of an ISO 9660 image without trusting it: only the
// descriptors and the directories on the way to a file are read, each bounded,
// so a forged image stops with a reason and never costs more than a few
// megabytes or a few thousand sectors. Qt-free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteSource;

constexpr std::uint32_t kIsoSectorBytes = 2048;
// Larger directories are refused; a disc's own folders are far smaller.
constexpr std::uint32_t kIsoMaxDirectoryBytes = 4u << 20;
constexpr std::size_t kIsoMaxPathDepth = 8;

struct IsoEntry {
    std::uint64_t offset = 0; // byte offset of the data in the image
    std::uint32_t size = 0;
    bool directory = false;
};

class IsoFileSystem
{
public:
    enum class Lookup { Found, Missing, Failed };

    // `image` must outlive this object. Finds the primary volume descriptor
    // among the descriptors from sector 16 on, up to the terminator.
    bool open(ByteSource &image, std::string *error);

    // Walks down `path` ("PSP_GAME/PARAM.SFO"), matching each name without case
    // and with or without its ";1" version (and the "." before it of a name
    // without extension). Failed means a damaged or forged directory on the way,
    // with the reason in `error`.
    Lookup lookup(const std::string &path, IsoEntry *entry, std::string *error);
    // Reads a file's bytes; refuses directories, files larger than `maxBytes`
    // and files past the end of the image. Files stored in several extents or
    // interleaved are refused by lookup(): disc metadata files never are.
    bool readEntry(const IsoEntry &entry, std::size_t maxBytes, std::vector<std::uint8_t> *out,
                   std::string *error);
    // lookup() and readEntry() in one; a missing file is an error too.
    bool readFile(const std::string &path, std::size_t maxBytes, std::vector<std::uint8_t> *out,
                  std::string *error);

private:
    Lookup findIn(const IsoEntry &directory, const std::string &directoryName, const std::string &name,
                  IsoEntry *entry, std::string *error);

    ByteSource *m_image = nullptr;
    std::uint64_t m_imageSize = 0;
    IsoEntry m_root;
};
