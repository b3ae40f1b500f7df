#pragma once

// The few files of a PSP disc image that describe it, read through the ISO 9660
// reader: a disc ID, its PARAM.SFO and its pictures. Qt-free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteSource;

constexpr std::size_t kUmdDataMaxBytes = 4096;
constexpr std::size_t kParamSfoMaxBytes = 64 * 1024;
constexpr std::size_t kDiscPictureMaxBytes = 4u << 20;

struct DiscFiles {
    std::string discIdFromUmdData; // "ULES00644"; empty without a plausible UMD_DATA.BIN
    std::vector<std::uint8_t> paramSfo;
    std::vector<std::uint8_t> icon0;
    std::vector<std::uint8_t> pic1;
    bool fileSystem = false; // an ISO 9660 file system was found
    // Why the image or one of these files could not be read; a missing file is
    // no problem, it is just empty.
    std::string problem;
};

// Reads UMD_DATA.BIN, PSP_GAME/PARAM.SFO, PSP_GAME/ICON0.PNG and PSP_GAME/PIC1.PNG.
DiscFiles readDiscFiles(ByteSource &image);

// The disc ID at the start of UMD_DATA.BIN ("ULES-00644|..." gives "ULES00644"):
// four capital letters and five digits, the dash between them optional; empty
// for anything else.
std::string discIdFromUmdData(const std::vector<std::uint8_t> &umdData);
