#pragma once

// Image files as the scan, the tools and the table see them: which names are
// images, which container a file is by its signature, what its header says,
// and the CRC-32 of the plain image it holds. GUI-free.

#include "core/containers/chdformat.h"
#include "core/containers/chdreader.h"
#include "core/containers/imagecontainer.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ImageFormat { Unknown, Iso, Cso, Zso, SevenSo, Chd };

// The suffixes of image files, lower case and without the dot.
const std::vector<std::string> &imageFileSuffixes();
// Whether a file name ends in .iso, .cso, .zso, .7so or .chd, in any letter case.
bool isImageFileName(const std::string &name);

// The container a file is by its signature; any other file that can be read
// is taken for a plain ISO (an ISO has no signature at its start). Unknown
// when the file cannot be read, with the reason in `error`.
ImageFormat detectImageFormat(const std::string &path, std::string *error = nullptr);
// "ISO", "CSO", "ZSO", "7SO", "CHD"; empty for Unknown.
const char *imageFormatName(ImageFormat format);
// The container of a format; false for ISO and Unknown.
bool containerOf(ImageFormat format, ContainerFormat *container);

// Why an image file gives no image.
enum class ImageProblem {
    None,
    Unreadable,  // the file cannot be opened or read
    Unsupported, // a container version or codec this program does not read
    NotPspDisc,  // a CHD of another kind of disc (hard disk, audio CD, ...)
    NeedsParent, // a child CHD whose parent was not found
    Damaged,     // the container or the data in it is damaged
    Cancelled,
};
const char *imageProblemName(ImageProblem problem); // "damaged", "needs its parent", ...

struct ImageDescription {
    ImageFormat format = ImageFormat::Unknown;
    std::int64_t fileBytes = -1;
    std::int64_t imageBytes = -1; // the plain image, as the header gives it; -1 unknown
    ImageProblem problem = ImageProblem::None;
    std::string reason; // for a problem the header shows already

    // CHD only.
    ChdDiscLayout::Kind chdLayout = ChdDiscLayout::Kind::NotPspDisc;
    std::uint32_t chdHunkBytes = 0;
    std::uint32_t chdUnitBytes = 0;
    bool chdHasParent = false;
    std::string chdParentSha1; // 40 hex digits
    // The header's data SHA-1: for a DVD-style or raw CHD the SHA-1 of the ISO.
    std::string chdDataSha1;
    std::string chdCodecs; // "lzma, zlib, huff, flac"
    // PPSSPP plays a CHD well only with 2048-byte hunks and units, no parent, and
    // not laid out as a CD; otherwise `playsBadlyBecause` says why.
    bool playsWell = false;
    std::string playsBadlyBecause;
};

// "DVD", "raw", "CD"; empty when the CHD holds no PSP disc.
const char *chdLayoutName(ChdDiscLayout::Kind kind);

// Reads only the headers (and a CHD's metadata): cheap enough for every file of
// a scan. False when the file cannot be read at all.
bool describeImageFile(const std::string &path, ImageDescription *description);

struct ImageReadOptions {
    int threads = 0; // <= 0: every core
    // Called with 0..100 while the image is read.
    ProgressFn progress;
    const CancelFlag *cancel = nullptr;
    // Finds a child CHD's parent; without it a child fails with NeedsParent.
    ChdParentResolver chdParent;
    // The MD5 as well (a dump list that names some dumps by MD5 alone).
    bool md5 = false;
};

struct ImageCrc {
    bool ok = false;
    std::uint32_t crc = 0;
    std::string sha1;            // 40 hex digits, lower case
    std::string md5;             // 32 hex digits, lower case; only when asked for
    std::int64_t imageBytes = 0; // of the plain image
    ImageFormat format = ImageFormat::Unknown;
    ImageProblem problem = ImageProblem::None;
    std::string reason;
};

// The CRC-32 and SHA-1 (and MD5 when asked) of the plain image a file holds, in one
// read: an ISO's bytes, or the image a container restores (as a stream on every core,
// never written anywhere; a CHD's data is checked against its SHA-1 on the way).
ImageCrc imageContentCrc(const std::string &path, const ImageReadOptions &options);

// A resolver that looks for a parent among the CHD files directly inside
// `folders`, by the SHA-1 in their headers (each folder is listed once, when
// first needed); it offers every file that claims the SHA-1, folder by folder
// in the order given, each folder's by name.
ChdParentResolver chdParentResolverIn(const std::vector<std::string> &folders);

// Where the converted `file` goes: the output folder (or the file's own) plus
// the name without its last suffix and the new extension.
std::string convertOutputPath(const std::string &file, const std::string &outputDir,
                              const std::string &extension);
