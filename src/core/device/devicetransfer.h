#pragma once

#include "core/collection/collectionimages.h"
#include "core/containers/imagecontainer.h"
#include "core/device/sendplan.h"
#include "core/platform/filestatus.h"

#include <QList>
#include <QString>
#include <QStringList>

// Writing to a device and taking from it. Every file is written under a
// temporary name beside its target, put on the device (fsync of the file and
// of its folder) and only then given its name: an unplugged stick, a cancel or
// a failure leaves nothing under the real name and nothing half-written.
namespace Device
{

// Sends one item of a plan (it must go). `progress` gets 0..100 for this item.
// The free space is looked at again first: a plan made a while ago may no longer hold.
bool sendItem(const SendItem &item, const SendOptions &options, const CancelFlag *cancel,
              const ProgressFn &progress, QString *error);

// A file copied byte for byte to `target` (which must not exist); with
// `verify`, read back from the disk (not the cache) and compared by SHA-1
// before it takes its name.
bool copyFile(const QString &source, const QString &target, bool verify, const CancelFlag *cancel,
              const ProgressFn &progress, QString *error);

// An image on the device as a removal sees it.
struct RemoveItem {
    QString path;
    qint64 size = 0;
    QString crc32;               // of its content; empty when it could not be read
    QStringList otherCopies;     // the collection's images of the same content, not on the device
    Platform::FileStatus status; // as it was looked at: a file changed since is not removed
    QString problem;             // why it cannot be removed

    // FAT32 has no trash: a removal is for good, and this was the collection's only copy.
    bool lastCopy() const { return otherCopies.isEmpty(); }
};

// `deviceImages` are the device's images (identified), `collection` every
// image the collection knows; those below `deviceRoot` are not other copies.
// Content is compared by CRC-32 and image size.
RemoveItem planRemove(const CollectionImages::Image &image, const QList<CollectionImages::Image> &collection,
                      const QString &deviceRoot);
// Removes the file when it is still the one planned for; its folder is synced.
bool removeFile(const RemoveItem &item, QString *error);

} // namespace Device
