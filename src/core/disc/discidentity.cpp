/*
 * Builds a DiscIdentity from the path of a disc image. readDiscIdentity opens the file, detects
 * its format and wraps it in the matching reader, so that readFrom sees the same ByteSource
 * interface for a CHD, another container or a plain image. readFrom then fills the struct from the
 * disc's files, passing the PARAM.SFO texts through the two clean functions. When the image cannot
 * be opened, only the problem text is set and the other fields keep their defaults.
 */
#include "core/disc/discidentity.h"

#include "core/common/plaintext.h"
#include "core/containers/containerimagesource.h"
#include "core/containers/imagefiles.h"
#include "core/disc/discfiles.h"
#include "core/disc/pspmetadata.h"

#include <QDir>
#include <QFile>

namespace
{
constexpr int kMaxDiscIdLength = 16;
constexpr int kMaxTitleLength = 128;
constexpr int kMaxFirmwareLength = 8;

QByteArray bytes(const std::vector<std::uint8_t> &data)
{
    // This constructor copies the bytes, so the result does not depend on the vector's lifetime.
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()));
}

void readFrom(ByteSource &image, DiscIdentity *identity)
{
    identity->imageSize = image.size();
    const DiscFiles files = readDiscFiles(image);
    identity->problem = QString::fromStdString(files.problem);
    identity->fileSystem = files.fileSystem;
    identity->icon0 = bytes(files.icon0);
    identity->pic1 = bytes(files.pic1);
    const QHash<QByteArray, QString> values =
        PspFormat::sfoValues(bytes(files.paramSfo), {QByteArrayLiteral("DISC_ID"), QByteArrayLiteral("TITLE"),
                                                     QByteArrayLiteral("PSP_SYSTEM_VER")});
    identity->discId = files.discIdFromUmdData.empty()
                           ? cleanDiscId(values.value(QByteArrayLiteral("DISC_ID")))
                           : QString::fromStdString(files.discIdFromUmdData);
    identity->title = cleanDiscText(values.value(QByteArrayLiteral("TITLE")), kMaxTitleLength);
    identity->firmware = cleanDiscText(values.value(QByteArrayLiteral("PSP_SYSTEM_VER")), kMaxFirmwareLength);
}
} // namespace

QString cleanDiscId(const QString &text)
{
    QString id = text.trimmed().toUpper();
    id.remove(QLatin1Char('-'));
    // The length is measured once the dashes are gone: "ules-00644" becomes "ULES00644", nine
    // characters, and passes.
    if (id.isEmpty() || id.size() > kMaxDiscIdLength)
        return QString();
    for (const QChar c : std::as_const(id)) {
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return QString();
    }
    return id;
}

QString cleanDiscText(const QString &text, int maxLength)
{
    QString clean = PlainText::line(text).simplified();
    if (clean.size() > maxLength) {
        // The limit counts UTF-16 units, so the cut may split a surrogate pair. With a limit of
        // 128 and a pair at indexes 127 and 128, the lone first half is dropped and 127 units
        // stay.
        clean.truncate(maxLength);
        if (clean.back().isHighSurrogate())
            clean.chop(1);
    }
    return clean;
}

DiscIdentity readDiscIdentity(const QString &path, const ChdParentResolver &chdParent)
{
    DiscIdentity identity;
    const std::string native = QFile::encodeName(QDir::cleanPath(path)).toStdString();
    FileSource file;
    std::string error;
    if (!file.open(native, &error)) {
        identity.problem = QString::fromStdString(error);
        return identity;
    }
    const ImageFormat format = detectImageFormat(native, &error);
    ContainerFormat container;
    if (format == ImageFormat::Chd) {
        // Declared before the image that reads from its file, so it is destroyed after it.
        ChdFileChain chain;
        ChdImageSource image;
        if (!chain.open(file, chdParent, &error) || !image.open(chain.file(), &error)) {
            identity.problem = QString::fromStdString(error);
            return identity;
        }
        readFrom(image, &identity);
    } else if (containerOf(format, &container)) {
        ContainerImageSource image;
        if (!image.open(file, container, &error)) {
            identity.problem = QString::fromStdString(error);
            return identity;
        }
        readFrom(image, &identity);
    } else {
        // Whatever is no container is read directly; readDiscFiles finds out whether it holds a
        // file system.
        readFrom(file, &identity);
    }
    return identity;
}
