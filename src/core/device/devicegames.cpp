/*
 * Scans a device's ISO folder with the collection's own scanner and gathers what it signals into
 * one list sorted by path. The lambdas write to local variables, so they are connected before
 * scan() runs and the results are read after it returns. Duplicates are marked last, over the
 * finished list.
 */
#include "core/device/devicegames.h"

#include "core/collection/umdscan.h"

#include <QHash>

namespace Device
{

QList<CollectionImages::Image> scanDeviceImages(const PspDevice &device, const QString &cacheFile,
                                                const QString &catalogueFile, QStringList *problems)
{
    if (!device.isoFolderExists)
        return {};
    UmdScan::Scanner scanner(cacheFile, catalogueFile);
    QStringList order;
    QHash<QString, CollectionImages::Image> found;
    QObject::connect(&scanner, &UmdScan::Scanner::imagesFound,
                     [&](const QList<CollectionImages::Image> &images) {
                         for (const CollectionImages::Image &image : images) {
                             // A path reported again while it is still held replaces its earlier
                             // image without a second entry in `order`.
                             if (!found.contains(image.path))
                                 order << image.path;
                             found.insert(image.path, image);
                         }
                     });
    QObject::connect(&scanner, &UmdScan::Scanner::imagesGone, [&](const QStringList &paths) {
        for (const QString &path : paths)
            found.remove(path);
    });
    QObject::connect(&scanner, &UmdScan::Scanner::folderChecked, [&](const UmdScan::FolderState &state) {
        if (!state.reachable)
            *problems << QStringLiteral("%1: %2").arg(state.folder, state.reason);
    });
    QObject::connect(&scanner, &UmdScan::Scanner::badNames, [&](const QStringList &names) {
        for (const QString &name : names)
            *problems << QStringLiteral("%1: rename this file: its name is not valid UTF-8").arg(name);
    });
    UmdScan::Request request;
    request.folders = QStringList{device.isoFolder};
    // Category folders below ISO hold images too.
    request.subfolders = true;
    scanner.scan(request);
    QList<CollectionImages::Image> images;
    order.sort(Qt::CaseInsensitive);
    for (const QString &path : std::as_const(order)) {
        // imagesGone takes a path out of `found` but not out of `order`, so a path left without an
        // image is passed over here.
        const auto image = found.constFind(path);
        if (image == found.constEnd())
            continue;
        // An image without a checksum stays in the list; it only adds a line to the problems.
        if (image->crc32.isEmpty())
            *problems << QStringLiteral("%1: %2").arg(
                path, image->problem.isEmpty() ? QStringLiteral("could not be read") : image->problem);
        images << *image;
    }
    CollectionImages::markDuplicates(&images);
    return images;
}

bool isOnDevice(const QString &path, const PspDevice &device)
{
    // The added slash keeps neighbours out: with the root /media/psp, /media/psp2/a.iso does not
    // count, nor does the root itself.
    return path.startsWith(device.root + QLatin1Char('/'));
}

} // namespace Device
