/*
 * Works out, image by image, what a send would do, without writing anything. planItem judges one
 * file by itself: its format on the device, its size and a name FAT32 takes. planSend goes through
 * the files in order and adds what depends on the earlier ones, which is the names taken and the
 * space left. An item that cannot go stays in the list with its reason in `refused`, and the
 * totals and describePlan go by that string.
 */
#include "core/device/sendplan.h"

#include "core/common/datasize.h"
#include "core/containers/bytestreams.h"
#include "core/containers/containerimagesource.h"
#include "core/containers/imagefiles.h"
#include "core/containers/sizeestimate.h"
#include "core/device/fatnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Device
{
namespace
{
std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString extensionOf(SendFormat format)
{
    // planItem has replaced Keep with a real format before it asks, so the default stands for ISO.
    switch (format) {
    case SendFormat::Cso:
        return QStringLiteral(".cso");
    case SendFormat::Zso:
        return QStringLiteral(".zso");
    default:
        return QStringLiteral(".iso");
    }
}

// A CSO the PSP reads as it is: version 0 or 1 with 2 KiB blocks.
bool isPspCso(const QString &path)
{
    FileSource source;
    std::string error;
    std::uint8_t raw[kHeaderBytes];
    // A file that cannot be opened or read counts as unfit, so planItem plans a conversion for it
    // and not a copy.
    if (!source.open(native(path), &error) || !source.readAt(0, raw, kHeaderBytes, &error))
        return false;
    const ImageContainerHeader header = ImageContainerHeader::parse(raw);
    return header.hasMagic(ContainerFormat::Cso) && header.blockSize == kCsoBlockSize && header.version <= 1;
}

// The largest file a conversion can write (stored blocks, header and index): the converter asks for that much
// room.
qint64 worstCase(qint64 imageBytes)
{
    // The division adds 4 bytes, one index entry, for each 2048-byte block; the 4096 leave room
    // for the header and the end of the index. An image of 1073741824 bytes gives 1073741824 +
    // 2097152 + 4096 = 1075843072.
    return imageBytes + imageBytes / 512 + 4096;
}

// A CSO's size judged from a sample of the image; the worst case where it cannot be judged.
qint64 csoEstimate(const QString &path, const ImageDescription &description, int level, int threads)
{
    FileSource file;
    std::string error;
    if (!file.open(native(path), &error))
        return worstCase(description.imageBytes);
    std::vector<CsoSizeEstimate> estimates;
    ContainerFormat container;
    bool estimated = false;
    // An ISO is sampled directly, a block container through a source that presents the image
    // inside it. A format that fits neither branch leaves `estimated` false and gets the worst
    // case.
    if (description.format == ImageFormat::Iso) {
        estimated =
            estimateCsoSizes(file, {std::uint32_t(level)}, {kCsoBlockSize}, threads, &estimates, &error);
    } else if (containerOf(description.format, &container) && isBlockContainer(container)) {
        ContainerImageSource image;
        estimated =
            image.open(file, container, &error) &&
            estimateCsoSizes(image, {std::uint32_t(level)}, {kCsoBlockSize}, threads, &estimates, &error);
    }
    return estimated && !estimates.empty() ? qint64(estimates.front().bytes)
                                           : worstCase(description.imageBytes);
}

QStringList namesIn(const QString &folder)
{
    // Folders, hidden and system entries are listed too, because each of them occupies a name that
    // a new file could clash with.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Plans one image (its name not yet checked for clashes).
SendItem planItem(const QString &file, const SendOptions &options)
{
    SendItem item;
    item.source = QFileInfo(file).absoluteFilePath();
    ImageDescription description;
    // The refusals go from the file itself to its content, and each returns at once.
    // `sourceFormat` is set only after them, so it stays empty for an image refused here.
    const std::string problem = regularFileProblem(native(item.source));
    if (!problem.empty()) {
        item.refused = QString::fromStdString(problem);
        return item;
    }
    if (!describeImageFile(native(item.source), &description) || description.format == ImageFormat::Unknown) {
        item.refused = QStringLiteral("cannot be read");
        return item;
    }
    if (description.problem != ImageProblem::None) {
        item.refused = QString::fromLatin1(imageProblemName(description.problem));
        if (!description.reason.empty())
            item.refused += QStringLiteral(": ") + QString::fromStdString(description.reason);
        return item;
    }
    item.sourceFormat = QString::fromLatin1(imageFormatName(description.format));
    // A negative size means it is not known; the file's own size takes its place so that the sums
    // and limits below never work on a negative number.
    if (description.imageBytes < 0)
        description.imageBytes = description.fileBytes;

    item.as = options.as;
    if (item.as == SendFormat::Keep) {
        item.as = description.format == ImageFormat::Iso   ? SendFormat::Iso
                  : description.format == ImageFormat::Zso ? SendFormat::Zso
                                                           : SendFormat::Cso;
    }
    // A copy needs the source to be in the wanted format already. A CSO must also pass isPspCso:
    // one with larger blocks is written anew as a CSO. That test stands last, so the file is
    // opened again for a CSO only.
    item.asIs =
        (item.as == SendFormat::Iso && description.format == ImageFormat::Iso) ||
        (item.as == SendFormat::Zso && description.format == ImageFormat::Zso) ||
        (item.as == SendFormat::Cso && description.format == ImageFormat::Cso && isPspCso(item.source));
    // `bytes` is the size the file is expected to have, `room` the space that must be free while
    // it is written. They are equal for a copy and for an ISO, whose size is known. A CSO gets a
    // sampled estimate beside its worst case; a ZSO uses the worst case for both.
    if (item.asIs) {
        item.bytes = item.room = description.fileBytes;
    } else if (item.as == SendFormat::Iso) {
        item.bytes = item.room = description.imageBytes;
    } else {
        item.room = worstCase(description.imageBytes);
        item.bytes = item.as == SendFormat::Cso
                         ? csoEstimate(item.source, description,
                                       options.level < 0 ? kDefaultCsoLevel : options.level, options.threads)
                         : item.room;
        item.estimated = true;
    }
    const std::string tooLarge = imageSizeProblem(std::uint64_t(description.imageBytes));
    // This limit concerns conversions; an image copied byte for byte is exempt.
    if (!item.asIs && !tooLarge.empty()) {
        item.refused = QString::fromStdString(tooLarge);
        return item;
    }
    // The second test matters for an ISO copied as it is, whose `bytes` come from the file's size
    // and not from the image's.
    if (item.bytes > kFatLargestFile ||
        (item.as == SendFormat::Iso && description.imageBytes > kFatLargestFile)) {
        item.refused = QStringLiteral("too large for the memory stick: FAT32 holds files of at most 4 GiB, "
                                      "this one would be %1")
                           .arg(DataSize::text(item.bytes));
        return item;
    }
    // Only the last extension is cut: "Game v1.2.cso" sent as an ISO becomes "Game v1.2.iso".
    const QString wanted = QFileInfo(item.source).completeBaseName() + extensionOf(item.as);
    item.name = fatValidName(wanted);
    if (item.name != wanted)
        item.renamed = QStringLiteral("FAT32 does not take the name \"%1\"").arg(wanted);
    return item;
}
} // namespace

int defaultLevel(SendFormat format)
{
    // Keep gets the CSO level, since a kept image that has to be converted becomes a CSO.
    return format == SendFormat::Zso ? int(kZsoLevelHigh) : kDefaultCsoLevel;
}

int highestLevel(SendFormat format)
{
    // There is no default label, so a compiler can warn when a format is added and not handled
    // here.
    switch (format) {
    case SendFormat::Iso:
        return 0;
    case SendFormat::Zso:
        return int(kZsoLevelHigh);
    case SendFormat::Cso:
    case SendFormat::Keep:
        break;
    }
    return int(kCsoHighestLevel);
}

bool isSendLevel(SendFormat format, int level)
{
    // A negative level asks for the default and passes for every format. Returning here also keeps
    // the cast below from turning -1 into 4294967295.
    if (level < 0 || format == SendFormat::Iso || format == SendFormat::Keep)
        return true;
    return isContainerLevel(format == SendFormat::Zso ? ContainerFormat::Zso : ContainerFormat::Cso,
                            std::uint32_t(level));
}

bool parseSendFormat(const QString &text, SendFormat *format)
{
    // Letter case does not matter. For an unknown word `format` keeps the value it had.
    const QString lower = text.toLower();
    if (lower == QLatin1String("iso"))
        *format = SendFormat::Iso;
    else if (lower == QLatin1String("cso"))
        *format = SendFormat::Cso;
    else if (lower == QLatin1String("zso"))
        *format = SendFormat::Zso;
    else if (lower == QLatin1String("keep"))
        *format = SendFormat::Keep;
    else
        return false;
    return true;
}

QString sendFormatName(SendFormat format)
{
    switch (format) {
    case SendFormat::Iso:
        return QStringLiteral("ISO");
    case SendFormat::Cso:
        return QStringLiteral("CSO");
    case SendFormat::Zso:
        return QStringLiteral("ZSO");
    case SendFormat::Keep:
        break;
    }
    return QStringLiteral("as it is");
}

int SendPlan::going() const
{
    return int(std::count_if(items.begin(), items.end(), [](const SendItem &item) { return item.goes(); }));
}

qint64 SendPlan::bytesGoing() const
{
    qint64 total = 0;
    for (const SendItem &item : items) {
        // A refused item can carry a size as well, for example one that did not fit, so it must be
        // skipped here.
        if (item.goes())
            total += item.bytes;
    }
    return total;
}

SendPlan planSend(const PspDevice &device, const QStringList &files, const SendOptions &options)
{
    SendPlan plan;
    plan.device = device;
    // The caller's figures may be old. Only the plan's own copy is refreshed; `device` stays as it
    // was passed.
    refreshSpace(&plan.device);
    plan.freeBefore = plan.device.freeBytes;
    // Starts with the names on the stick and grows with each item that goes, so two sources named
    // game.iso from different folders do not end up with one name. A refused item does not reserve
    // its name.
    QStringList taken = plan.device.isoFolderExists ? namesIn(plan.device.isoFolder) : QStringList();
    qint64 free = plan.freeBefore;
    for (const QString &file : files) {
        SendItem item = planItem(file, options);
        if (item.goes()) {
            const QString name = freeFatName(item.name, taken);
            if (name != item.name) {
                item.renamed = QStringLiteral("\"%1\" is there already (letter case aside)").arg(item.name);
                item.name = name;
            }
            item.target = plan.device.isoFolder + QLatin1Char('/') + item.name;
            // Never a copy that cannot finish: what does not fit stays out, and smaller ones after it may go.
            if (free >= 0 && item.room > free) {
                item.refused = QStringLiteral("does not fit: it needs %1, %2 are free")
                                   .arg(DataSize::text(item.room), DataSize::text(free));
            } else {
                taken << item.name;
                // The worst case must fit, but only the expected size is used up. With 1000 MiB
                // free, an item with a room of 700 and 400 bytes expected goes and leaves 600; a
                // next one with a room of 650 is refused. When the free space is unknown, nothing
                // is refused for space and `free` stays -1.
                if (free >= 0)
                    free -= item.bytes;
            }
        }
        plan.items << item;
    }
    plan.freeAfter = free;
    return plan;
}

QStringList describePlan(const SendPlan &plan)
{
    QStringList lines;
    for (const SendItem &item : plan.items) {
        const QString source = QFileInfo(item.source).fileName();
        if (!item.goes()) {
            lines << QStringLiteral("not sent: %1: %2").arg(source, item.refused);
            continue;
        }
        const QString how =
            item.asIs ? QStringLiteral("copied") : QStringLiteral("as %1").arg(sendFormatName(item.as));
        const QString size =
            (item.estimated ? QStringLiteral("about ") : QString()) + DataSize::text(item.bytes);
        QString line = QStringLiteral("%1 -> %2 (%3, %4)").arg(source, item.name, how, size);
        if (!item.renamed.isEmpty())
            line += QStringLiteral(": renamed, %1").arg(item.renamed);
        lines << line;
    }
    // Left out when the device does not tell its space. The figure after the send rests on
    // estimates and is kept from going below 0.
    if (plan.freeBefore >= 0) {
        lines << QStringLiteral("free on %1: %2 now, %3%4 after")
                     .arg(plan.device.label, DataSize::text(plan.freeBefore),
                          plan.items.isEmpty() ? QString() : QStringLiteral("about "),
                          DataSize::text(qMax<qint64>(plan.freeAfter, 0)));
    }
    return lines;
}

} // namespace Device
