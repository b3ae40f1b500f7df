// libFuzzer target for the PBP and PARAM.SFO readers: the same bytes are read as a
// whole PBP file (header, both sections) and as a bare PARAM.SFO table.
#include "core/disc/pspmetadata.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Reading a copy without spare capacity lets AddressSanitizer catch a read one byte past the end.
    bytes.squeeze();

    QBuffer pbp(&bytes);
    pbp.open(QIODevice::ReadOnly);
    const QByteArray table = PspFormat::pbpParamSfoSection(pbp);
    PspFormat::pbpMetadataFromTable(table);
    PspFormat::pbpIcon0Section(pbp);

    PspFormat::pbpMetadataFromTable(bytes);
    PspFormat::saveMetadataFromTable(bytes);
    return 0;
}
