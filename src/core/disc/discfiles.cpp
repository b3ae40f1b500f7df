/*
 * Opens an image as an ISO 9660 file system and takes the disc ID, PARAM.SFO and two pictures from
 * it, each within a size limit. Without a file system it returns at once. After that, a file that
 * fails does not stop the others from being read.
 */
#include "core/disc/discfiles.h"

#include "core/disc/iso9660.h"

#include <algorithm>

std::string discIdFromUmdData(const std::vector<std::uint8_t> &umdData)
{
    // Without a '|' the whole content is taken, and the length check turns away anything longer
    // than an ID. "ULES-00644" has 10 characters with the dash at index 4; without it the 9
    // checked below remain.
    const auto end = std::find(umdData.begin(), umdData.end(), std::uint8_t('|'));
    std::string text(umdData.begin(), end);
    if (text.size() == 10 && text[4] == '-')
        text.erase(4, 1);
    if (text.size() != 9)
        return std::string();
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const bool fits = k < 4 ? c >= 'A' && c <= 'Z' : c >= '0' && c <= '9';
        if (!fits)
            return std::string();
    }
    return text;
}

DiscFiles readDiscFiles(ByteSource &image)
{
    DiscFiles files;
    IsoFileSystem fileSystem;
    if (!fileSystem.open(image, &files.problem))
        return files;
    files.fileSystem = true;

    // A file that is not there stays empty; the first failure is the problem.
    const auto read = [&](const char *path, std::size_t maxBytes, std::vector<std::uint8_t> *out) {
        IsoEntry entry;
        std::string error;
        switch (fileSystem.lookup(path, &entry, &error)) {
        case IsoFileSystem::Lookup::Missing:
            return;
        case IsoFileSystem::Lookup::Found:
            if (fileSystem.readEntry(entry, maxBytes, out, &error))
                return;
            error = std::string(path) + ": " + error;
            break;
        case IsoFileSystem::Lookup::Failed:
            break;
        }
        if (files.problem.empty())
            files.problem = error;
    };
    std::vector<std::uint8_t> umdData;
    read("UMD_DATA.BIN", kUmdDataMaxBytes, &umdData);
    files.discIdFromUmdData = discIdFromUmdData(umdData);
    read("PSP_GAME/PARAM.SFO", kParamSfoMaxBytes, &files.paramSfo);
    read("PSP_GAME/ICON0.PNG", kDiscPictureMaxBytes, &files.icon0);
    read("PSP_GAME/PIC1.PNG", kDiscPictureMaxBytes, &files.pic1);
    return files;
}
