#pragma once

#include "core/collection/collectionimages.h"
#include "core/device/pspdevice.h"

#include <QList>
#include <QString>
#include <QStringList>

// The images in a device's ISO folder (and the category folders below it),
// scanned into the collection cache as a UMD folder is and identified against
// the catalogue: what a listing of the device shows, and what removals compare.
namespace Device
{

// In path order; `problems` gets what could not be read. A device without an
// ISO folder holds no images.
QList<CollectionImages::Image> scanDeviceImages(const PspDevice &device, const QString &cacheFile,
                                                const QString &catalogueFile, QStringList *problems);

// Whether `path` lies on the device (below its top folder).
bool isOnDevice(const QString &path, const PspDevice &device);

} // namespace Device
