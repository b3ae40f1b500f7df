// The container core: round trips, the on-disk layout, files of other writers,
// damaged files and what a failure leaves behind.
#include "imagefixtures.h"

#include "commandline.h"
#include "core/containers/bytestreams.h"
#include "core/containers/containerreader.h"
#include "core/containers/containerwriter.h"
#include "core/containers/imageconverter.h"
#include "core/containers/sizeestimate.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <libdeflate.h>
#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// Converts images to and from CSO, ZSO and 7SO files through ImageConverter and checks the results
// against references made another way: writeCsoPlainly, zlib, liblzma, LZ4 and libdeflate called
// directly. Each _data slot fills the rows that QFETCH reads in the slot of the same name, which
// is why ContainerFormat must be a Qt metatype. Small wrappers turn Qt paths and test arguments
// into ConvertOptions and let an output replace an earlier file, because rows reuse file names in
// one shared temporary directory. Tests that state the exact contents of a directory make their
// own.
Q_DECLARE_METATYPE(ContainerFormat)

namespace
{
std::string native(const QString &path)
{
    return path.toStdString();
}

// A blockSize of 0 leaves the choice to the converter. Replacing is switched on because data rows
// write the same names again; a test that needs the refusal of an existing output must fill
// ConvertOptions itself, as recompressionIntoItself does.
bool compress(const QString &iso, const QString &out, ContainerFormat f, quint32 level, int threads = 2,
              std::string *error = nullptr, const ProgressFn &progress = ProgressFn(), quint32 blockSize = 0)
{
    std::string ignored;
    ImageConverter::ConvertOptions options;
    options.threads = threads;
    options.replaceExisting = true;
    options.progress = progress;
    options.blockSize = blockSize;
    // The converter gets a valid string to write to even when the caller passed no error pointer,
    // so callers that only look at the result may leave it out.
    return ImageConverter::compressFile(native(iso), native(out), f, level, options,
                                        error ? error : &ignored);
}

// The same call as compress with the block size moved ahead of the thread count, so a test can set
// it without naming a progress callback.
bool compressWith(const QString &iso, const QString &out, ContainerFormat f, quint32 level, quint32 blockSize,
                  int threads = 2, std::string *error = nullptr)
{
    return compress(iso, out, f, level, threads, error, ProgressFn(), blockSize);
}

// The source format is stated by the caller, not detected here. As in compress, the target may
// already exist, and in may equal out only because replacing is allowed.
bool recompress(const QString &in, ContainerFormat from, const QString &out, ContainerFormat to,
                quint32 level, quint32 blockSize, int threads = 2, std::string *error = nullptr)
{
    std::string ignored;
    ImageConverter::ConvertOptions options;
    options.threads = threads;
    options.replaceExisting = true;
    options.blockSize = blockSize;
    return ImageConverter::recompressFile(native(in), from, native(out), to, level, options,
                                          error ? error : &ignored);
}

quint32 crcOf(const QByteArray &bytes)
{
    return quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), size_t(bytes.size())));
}

// Inflates a raw deflate stream with zlib, a reader the writer never uses.
QByteArray zlibInflate(const QByteArray &stream, int limit)
{
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate with no zlib header or checksum, which
    // is how CSO blocks are stored; 15 allows the full 32 KiB window. With +15 the first bytes of
    // a block would be read as a header and refused.
    if (inflateInit2(&z, -15) != Z_OK)
        return QByteArray();
    QByteArray out(limit, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // Z_FINISH in a single call returns Z_STREAM_END only if the stream is complete and its output
    // fits in limit. A stream that is cut short or restores to more than limit bytes ends with
    // another code and yields an empty array below.
    const int ret = inflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    inflateEnd(&z);
    // A failure shows up as an empty array, so callers compare the result with a whole block
    // instead of testing for an error.
    return ret == Z_STREAM_END ? out : QByteArray();
}

// The format f is what the caller claims the input to be. A file with another signature is
// refused, which signaturesRefuseEachOther relies on.
bool decompress(const QString &in, const QString &iso, ContainerFormat f, int threads = 2,
                std::string *error = nullptr, const ProgressFn &progress = ProgressFn())
{
    std::string ignored;
    ImageConverter::ConvertOptions options;
    options.threads = threads;
    options.replaceExisting = true;
    options.progress = progress;
    return ImageConverter::decompressFile(native(in), native(iso), f, options, error ? error : &ignored);
}

// The CSO writer as first specified: fresh zlib stream per block, whole blocks only.
QByteArray plainCso(const QByteArray &iso, int level)
{
    CsoWriterOptions options;
    options.level = level;
    return writeCsoPlainly(iso, options);
}

// Hidden files are listed too, so a temporary file whose name starts with a dot cannot go
// unnoticed. QDir sorts by name by default, which lets callers compare with a list written in that
// order.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a test slot once for
// each row its _data slot adds. A test slot therefore must not count on files left by another row,
// only tolerate them.
class ContainerFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void csoMatchesPlainWriter_data();
    void csoMatchesPlainWriter();
    void blockSizesRoundTrip_data();
    void blockSizesRoundTrip();
    void strongLevelsAreStandardDeflate_data();
    void strongLevelsAreStandardDeflate();
    void smallestLevelRoundTrips_data();
    void smallestLevelRoundTrips();
    void unsupportedBlockSizeRefused_data();
    void unsupportedBlockSizeRefused();
    void indexPlan_data();
    void indexPlan();
    void alignedIndexPastTwoGiB();
    void unindexableImageWritesNothing();
    void recompressionEqualsTheDetour_data();
    void recompressionEqualsTheDetour();
    void recompressionIntoItself();
    void verifiedConversions_data();
    void verifiedConversions();
    void cancelWhileVerifyingLeavesNothing();
    void estimateOfASmallImageIsExact();
    void estimateFollowsTheImage();
    void sameBytesForAnyThreadCount_data();
    void sameBytesForAnyThreadCount();
    void sevenSoDiffersFromPresetOnlyInDictionarySize_data();
    void sevenSoDiffersFromPresetOnlyInDictionarySize();
    void csoLevelZeroStoresEveryBlockRaw();
    void zeroBlockCompressesRandomBlockIsStored_data();
    void zeroBlockCompressesRandomBlockIsStored();
    void tailIsStoredAsOneMoreBlock_data();
    void tailIsStoredAsOneMoreBlock();
    void readsCsoOfOtherWriters_data();
    void readsCsoOfOtherWriters();
    void readsZsoOfOtherWriters_data();
    void readsZsoOfOtherWriters();
    void zsoIsWhatAPlainReaderReads_data();
    void zsoIsWhatAPlainReaderReads();
    void signaturesRefuseEachOther();
    void damagedFilesStop_data();
    void damagedFilesStop();
    void forgedBlocksStop();
    void longNameConverts();
    void failedCompressionKeepsTarget_data();
    void failedCompressionKeepsTarget();
    void progressReports_data();
    void progressReports();
    void commandLine_data();
    void commandLine();
    void outputPath_data();
    void outputPath();

private:
    // Lives as long as the test object and is removed with everything in it at the end. Names such
    // as back.iso are shared by several tests, so each test writes its inputs before it reads
    // them.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void ContainerFormatTest::roundTrip_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<quint32>("level");
    QTest::addColumn<int>("size");
    // The sizes are chosen against both block lengths, 2048 and 8192. 24576 is whole blocks for
    // both; 10240 and 20480 are whole for 2048 but leave 2048 and 4096 bytes over for 8192; 8193
    // leaves a single byte for both; 100 is less than one block of either.
    const QVector<int> sizes = {2048 * 5, 8192 * 3, 5000, 20480, 100, 8191, 2048 * 4 + 1};
    for (int size : sizes) {
        for (quint32 level = 0; level <= 9; ++level) {
            QTest::addRow("cso-%u-%d", level, size) << ContainerFormat::Cso << level << size;
            QTest::addRow("7so-%u-%d", level, size) << ContainerFormat::SevenSo << level << size;
            // Bit 31 on top of the level is liblzma's extreme flag, so 9 becomes 0x80000009. It is
            // part of the level argument and not a separate option.
            QTest::addRow("7so-%ue-%d", level, size)
                << ContainerFormat::SevenSo << (level | 0x80000000u) << size;
        }
        QTest::addRow("zso-fast-%d", size) << ContainerFormat::Zso << kZsoLevelFast << size;
        QTest::addRow("zso-high-%d", size) << ContainerFormat::Zso << kZsoLevelHigh << size;
    }
}

void ContainerFormatTest::roundTrip()
{
    QFETCH(ContainerFormat, format);
    QFETCH(quint32, level);
    QFETCH(int, size);
    const QByteArray iso = mixedImage(size, quint32(size));
    writeAll(path("rt.iso"), iso);
    std::string error;
    // Both conversions write to the same error string, and QVERIFY2 prints it, so a failing row
    // shows the converter's own reason.
    QVERIFY2(compress(path("rt.iso"), path("rt.box"), format, level, 2, &error), error.c_str());
    QVERIFY2(decompress(path("rt.box"), path("back.iso"), format, 2, &error), error.c_str());
    QCOMPARE(readAll(path("back.iso")), iso);
}

void ContainerFormatTest::csoMatchesPlainWriter_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("blockSize"); // 0: as the writer has always chosen
    for (int level = 0; level <= 9; ++level)
        QTest::addRow("level %d", level) << level << 2048 * 37 << 0u;
    // More blocks than one round of the pool holds.
    QTest::newRow("several rounds") << 9 << 2048 * 2048 * 2 + 2048 * 5 << 0u;
    // Giving 2048 explicitly must produce what 0 produces for a CSO. The 5 extra bytes add a 38th
    // block, so the padding of a short tail is compared as well.
    QTest::newRow("2048 given") << 9 << 2048 * 37 + 5 << 2048u;
    // Larger blocks at zlib's levels are the plain writer's bytes too.
    QTest::newRow("level 9, 16 KiB") << 9 << 16384 * 9 + 100 << 16384u;
    // Three whole blocks and no tail, at the largest block size a CSO takes here.
    QTest::newRow("level 1, 64 KiB") << 1 << 65536 * 3 << 65536u;
}

void ContainerFormatTest::csoMatchesPlainWriter()
{
    QFETCH(int, level);
    QFETCH(int, size);
    QFETCH(quint32, blockSize);
    const QByteArray iso = mixedImage(size, 7);
    writeAll(path("plain.iso"), iso);
    QVERIFY(
        compressWith(path("plain.iso"), path("plain.cso"), ContainerFormat::Cso, quint32(level), blockSize));
    CsoWriterOptions options;
    options.level = level;
    // The plain writer needs a real number, while the converter was given the 0. Using 2048 here
    // pins down the default: if the converter chose another size for 0, the whole file would
    // differ.
    options.blockSize = blockSize ? blockSize : 2048;
    // Comparing whole files covers the header, the index and each stream at once, so a change in
    // zlib settings or in the order of blocks is caught even if the result would still restore.
    QCOMPARE(readAll(path("plain.cso")), writeCsoPlainly(iso, options));
}

void ContainerFormatTest::blockSizesRoundTrip_data()
{
    QTest::addColumn<quint32>("blockSize");
    QTest::addColumn<quint32>("level");
    QTest::addColumn<int>("size");
    // Doubling from 2048 to 65536 gives the six sizes a CSO may be written with. Sizes just
    // outside this range are covered by unsupportedBlockSizeRefused.
    for (quint32 bs = 2048; bs <= 65536; bs *= 2) {
        // A single byte, a block short by one, one over, several with a ragged tail.
        for (int size : {1, int(bs) - 1, int(bs) + 1, int(bs) * 3 + 777}) {
            // Level 0 stores blocks raw, 1 and 9 are zlib's range, and 10 to 13 are the stronger
            // levels beyond it, so each way of making a block meets each size.
            for (quint32 level : {0u, 1u, 9u, 10u, 11u, 12u, 13u})
                QTest::addRow("%u-%u-%d", bs, level, size) << bs << level << size;
        }
    }
}

void ContainerFormatTest::blockSizesRoundTrip()
{
    QFETCH(quint32, blockSize);
    QFETCH(quint32, level);
    QFETCH(int, size);
    // Mixing the block size into the second argument keeps the one-byte rows, which have the same
    // size for each block size, from all asking for the same image.
    const QByteArray iso = mixedImage(size, quint32(size) ^ blockSize);
    writeAll(path("bs.iso"), iso);
    std::string error;
    QVERIFY2(compressWith(path("bs.iso"), path("bs.cso"), ContainerFormat::Cso, level, blockSize, 2, &error),
             error.c_str());
    const QByteArray cso = readAll(path("bs.cso"));
    // Rounds up so a partial tail counts as a block. For 2048-byte blocks, 1 byte gives 2048 /
    // 2048 = 1, and 6921 bytes give 8968 / 2048 = 4.
    const int blocks = (size + int(blockSize) - 1) / int(blockSize);
    // The index has one entry more than there are blocks. The length of block b is entry b + 1
    // minus entry b, so the last block needs an entry that marks the end of the data.
    const ContainerIndex index = parseIndex(cso, blocks + 1);
    QCOMPARE(index.blockSize, blockSize);
    QCOMPARE(index.totalBytes, quint64(size));
    QCOMPARE(int(cso[21]), 0); // no alignment below 2 GiB
    // Compared without a mask: the closing entry must equal the file size and must not carry bit
    // 31, which marks a raw block and has no meaning there.
    QCOMPARE(int(index.entries[blocks]), cso.size());
    QVERIFY2(decompress(path("bs.cso"), path("bs-back.iso"), ContainerFormat::Cso, 2, &error), error.c_str());
    QCOMPARE(readAll(path("bs-back.iso")), iso);
}

void ContainerFormatTest::strongLevelsAreStandardDeflate_data()
{
    QTest::addColumn<quint32>("level");
    QTest::addColumn<quint32>("blockSize");
    // Each of these levels runs at a small and a larger block size; level 12 and 13 rows also meet
    // the size limit checked in the test.
    for (quint32 level : {10u, 11u, 12u, 13u}) {
        QTest::addRow("level %u, 2 KiB", level) << level << 2048u;
        QTest::addRow("level %u, 16 KiB", level) << level << 16384u;
    }
}

// Every block restores with zlib alone; a block that does not shrink is stored
// raw; level 12 is never larger than libdeflate 12 alone, block by block.
void ContainerFormatTest::strongLevelsAreStandardDeflate()
{
    QFETCH(quint32, level);
    QFETCH(quint32, blockSize);
    const int bs = int(blockSize);
    // Blocks 20 and 21 are noise; the zeros and the short tail compress.
    const QByteArray iso =
        mixedImage(bs * 20, 17) + randomBytes(bs * 2, 3) + QByteArray(bs, '\0') + mixedImage(999, 4);
    writeAll(path("strong.iso"), iso);
    QVERIFY(compressWith(path("strong.iso"), path("strong.cso"), ContainerFormat::Cso, level, blockSize));
    const QByteArray cso = readAll(path("strong.cso"));
    // Twenty mixed blocks, two of noise, one of zeros and the 999-byte tail make 24 blocks for
    // either block size, so the fixed block numbers 20 to 23 below hold in each row.
    const int blocks = (iso.size() + bs - 1) / bs;
    const ContainerIndex index = parseIndex(cso, blocks + 1);
    libdeflate_compressor *alone = libdeflate_alloc_compressor(12);
    // libdeflate returns 0 when its output does not fit. With twice the block size there is room,
    // so ld is a real length; a 0 would make the comparison below fail for a good block.
    QByteArray scratch(bs * 2, '\0');
    QList<int> rawBlocks;
    for (int b = 0; b < blocks; ++b) {
        // The low 31 bits hold the offset and bit 31 marks a raw block. The offsets can be used as
        // byte positions directly because the image is small enough for an alignment shift of 0.
        const int start = int(index.entries[b] & 0x7FFFFFFF);
        const int end = int(index.entries[b + 1] & 0x7FFFFFFF);
        QByteArray block = iso.mid(b * bs, bs);
        // mid returns only 999 bytes for the last block. The writer pads a CSO tail with zeros to
        // a whole block, so the expected block must be padded the same way before it is compared
        // or compressed.
        block.append(QByteArray(bs - block.size(), '\0'));
        if (index.entries[b] & 0x80000000u) {
            rawBlocks << b;
            QCOMPARE(cso.mid(start, end - start), block);
            continue;
        }
        // The bound is strict: a stream as long as the block saves nothing, and a block like that
        // has to be stored raw.
        QVERIFY(end - start < bs);
        // Passing the block size as the limit makes zlib refuse a stream that would restore to
        // more than one block.
        QCOMPARE(zlibInflate(cso.mid(start, end - start), bs), block);
        if (level >= 12) {
            const size_t ld = libdeflate_deflate_compress(alone, block.constData(), size_t(bs),
                                                          scratch.data(), size_t(scratch.size()));
            QVERIFY2(size_t(end - start) <= ld, qPrintable(QStringLiteral("block %1").arg(b)));
        }
    }
    libdeflate_free_compressor(alone);
    // Noise cannot shrink, so both blocks have to take the raw branch above. Without this check
    // the loop would pass even if that branch never ran.
    QVERIFY(rawBlocks.contains(20) && rawBlocks.contains(21));
    // The zeros and the padded tail must be codec streams, which shows that raw storage is chosen
    // block by block and not for the rest of the file once noise was met.
    QVERIFY(!rawBlocks.contains(22) && !rawBlocks.contains(23));
}

void ContainerFormatTest::smallestLevelRoundTrips_data()
{
    QTest::addColumn<quint32>("blockSize");
    QTest::addColumn<int>("threads");
    QTest::newRow("2 KiB, 1 thread") << 2048u << 1;
    QTest::newRow("2 KiB, 2 threads") << 2048u << 2;
    QTest::newRow("16 KiB") << 16384u << 2;
}

// Level 13 restores to the source, is never larger than level 12, and is
// smaller on sound (where the trials pay) at 2 KiB blocks.
void ContainerFormatTest::smallestLevelRoundTrips()
{
    QFETCH(quint32, blockSize);
    QFETCH(int, threads);
    // 16-bit stereo tones over a noise floor, then text, noise and zeros.
    QByteArray sound(2048 * 24, '\0');
    quint32 state = 5;
    // Each step writes one stereo frame of 4 bytes, a 16-bit left sample followed by a 16-bit
    // right one.
    for (int k = 0; k + 4 <= sound.size(); k += 4) {
        // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by
        // definition, so the noise, and with it the size comparison below, uses the same sequence
        // in each run.
        state = state * 1664525u + 1013904223u;
        // The top byte of the state less 128 adds noise from -128 to 127. The peak is at most 3000
        // + 900 + 128 = 4028, well inside 16 bits, so the cast does not wrap.
        const auto left = qint16(3000 * std::sin(k / 97.0) + 900 * std::sin(k / 13.0) + int(state >> 24) - 128);
        const auto right = qint16(2000 * std::sin(k / 61.0) + int((state >> 16) & 255) - 128);
        // Copies the two bytes of the sample into the char buffer without treating that buffer as
        // an array of qint16.
        std::memcpy(sound.data() + k, &left, 2);
        std::memcpy(sound.data() + k + 2, &right, 2);
    }
    // The sound fills 49152 bytes, which is 24 blocks of 2 KiB or exactly 3 of 16 KiB. No block
    // mixes sound with what follows, so the sound can be measured on its own.
    const QByteArray iso = sound + mixedImage(2048 * 40 + 333, 8);
    writeAll(path("smallest.iso"), iso);
    std::string error;
    QVERIFY2(compressWith(path("smallest.iso"), path("l13.cso"), ContainerFormat::Cso, 13, blockSize, threads,
                          &error),
             error.c_str());
    QVERIFY(compressWith(path("smallest.iso"), path("l12.cso"), ContainerFormat::Cso, 12, blockSize));
    QVERIFY2(decompress(path("l13.cso"), path("l13.iso"), ContainerFormat::Cso, threads, &error), error.c_str());
    QCOMPARE(QCryptographicHash::hash(readAll(path("l13.iso")), QCryptographicHash::Sha1),
             QCryptographicHash::hash(iso, QCryptographicHash::Sha1));
    const int bs = int(blockSize);
    const int blocks = (iso.size() + bs - 1) / bs;
    const ContainerIndex smallest = parseIndex(readAll(path("l13.cso")), blocks + 1);
    const ContainerIndex strong = parseIndex(readAll(path("l12.cso")), blocks + 1);
    // Blocks lie one after another, so the difference of two offsets is the stored length of all
    // blocks from first up to but not including end. The mask drops the raw mark, which would
    // otherwise add 2^31 to the difference.
    const auto stored = [](const ContainerIndex &index, int first, int end) {
        return (index.entries[end] & kIndexOffsetMask) - (index.entries[first] & kIndexOffsetMask);
    };
    // Passing blocks as the end uses the closing index entry, so the last block is counted too.
    QVERIFY(stored(smallest, 0, blocks) <= stored(strong, 0, blocks));
    const int soundBlocks = sound.size() / bs;
    // A strict gain on sound is required only at 2 KiB. At 16 KiB the test asks for no more than
    // that level 13 is not larger overall.
    if (bs == 2048)
        QVERIFY(stored(smallest, 0, soundBlocks) < stored(strong, 0, soundBlocks));
}

void ContainerFormatTest::unsupportedBlockSizeRefused_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<quint32>("blockSize");
    // The rows fail for different reasons: 1024 is below the range, 3000 lies inside it but is not
    // a power of two, 131072 is twice the upper end, and 16384 is valid for a CSO but not for a
    // 7SO.
    QTest::newRow("cso 1024") << ContainerFormat::Cso << 1024u;
    QTest::newRow("cso 3000") << ContainerFormat::Cso << 3000u;
    QTest::newRow("cso 128 KiB") << ContainerFormat::Cso << 131072u;
    QTest::newRow("7so 16 KiB") << ContainerFormat::SevenSo << 16384u;
}

void ContainerFormatTest::unsupportedBlockSizeRefused()
{
    QFETCH(ContainerFormat, format);
    QFETCH(quint32, blockSize);
    QTemporaryDir dir;
    writeAll(dir.filePath("a.iso"), mixedImage(50000));
    std::string error;
    QVERIFY(!compressWith(dir.filePath("a.iso"), dir.filePath("a.box"), format, 9, blockSize, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("unsupported block size %1").arg(blockSize));
    // Only the source remains, so the refusal leaves neither an output nor a temporary file. This
    // needs a directory that no other test writes to.
    QCOMPARE(filesIn(dir.path()), QStringList{"a.iso"});
}

void ContainerFormatTest::indexPlan_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint32>("blockSize");
    QTest::addColumn<int>("shift"); // -1: refused
    const quint64 GiB = 1ull << 30, MiB = 1ull << 20;
    const ContainerFormat cso = ContainerFormat::Cso, xz = ContainerFormat::SevenSo;
    QTest::newRow("small") << cso << 100 * MiB << 2048u << 0;
    // Even with every block raw, header and index included, it fits 31 bits.
    QTest::newRow("2 GiB less 4 MiB") << cso << 2 * GiB - 4 * MiB << 2048u << 0;
    // The plan assumes that no block shrinks. Here 1048064 raw blocks, 4192260 bytes of index and
    // the 24-byte header come to 2150627356, just over 2^31 = 2147483648, so offsets must count in
    // units of 2 bytes. With 4 MiB less, the sum is 2147475484 and still fits.
    QTest::newRow("2 GiB less 1 MiB") << cso << 2 * GiB - MiB << 2048u << 1;
    QTest::newRow("3 GiB") << cso << 3 * GiB << 2048u << 1;
    // Offsets of 31 bits reach 4 GiB with a shift of 1 and 8 GiB with a shift of 2, so 5 GiB needs
    // 2.
    QTest::newRow("5 GiB, 64 KiB") << cso << 5 * GiB << 65536u << 2;
    // A shift of 6 reaches 128 GiB and a shift of 7 reaches 256 GiB.
    QTest::newRow("200 GiB") << cso << 200 * GiB << 65536u << 7;
    // 2^31 blocks of 2 KiB need more index entries than 31 bits count.
    QTest::newRow("4 TiB of 2 KiB") << cso << 4096 * GiB << 2048u << -1;
    // A shift of 11 reaches exactly 4 TiB, which leaves no room for the header and the index, so
    // the plan has to go to 12.
    QTest::newRow("4 TiB of 64 KiB") << cso << 4096 * GiB << 65536u << 12;
    QTest::newRow("7so 1 GiB") << xz << GiB << 8192u << 0;
    // A 7SO gets no alignment shift: where a CSO of this size would count in larger units, the
    // plan is refused.
    QTest::newRow("7so 2 GiB") << xz << 2 * GiB << 8192u << -1;
}

void ContainerFormatTest::indexPlan()
{
    QFETCH(ContainerFormat, format);
    QFETCH(quint64, size);
    QFETCH(quint32, blockSize);
    QFETCH(int, shift);
    ImageContainerHeader header;
    std::uint32_t count = 0;
    std::string error;
    // One comparison covers both outcomes: rows with a shift of 0 or more must succeed and rows
    // with -1 must fail. The header is looked at only after a success.
    QCOMPARE(planContainer(format, size, blockSize, &header, &count, &error), shift >= 0);
    if (shift < 0) {
        QCOMPARE(QString::fromStdString(error), QStringLiteral("image too large for the index"));
        return;
    }
    QCOMPARE(int(header.alignShift), shift);
    // The count is the number of blocks without the closing index entry, so an index built from it
    // needs one more entry than this.
    QCOMPARE(quint64(count), (size + blockSize - 1) / blockSize);
    QCOMPARE(header.totalBytes, size);
    QCOMPARE(header.blockSize, blockSize);
}

// A sparse image as large as any container takes (2 GiB): stored as they are,
// its blocks would pass 31-bit offsets, so the index counts in 2-byte units;
// it restores.
void ContainerFormatTest::alignedIndexPastTwoGiB()
{
    QTemporaryDir dir;
    const QString iso = dir.filePath("big.iso");
    const qint64 size = qint64(kMaxImageBytes);
    const QByteArray marks[] = {mixedImage(70000, 1), mixedImage(5000, 2), mixedImage(1001, 3)};
    // The marks sit at the start, at 1 GiB, and so that the third one, 1001 bytes long, ends on
    // the last byte of the image. Misplaced or lost blocks at either end or in the middle then
    // change the CRC.
    const qint64 at[] = {0, qint64(1) << 30, size - 1001};
    {
        QFile f(iso);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Setting the length first makes the unwritten ranges read as zeros, and on file systems
        // with sparse files they take no space. The writes below then stay inside the file and do
        // not extend it.
        QVERIFY(f.resize(size));
        for (int k = 0; k < 3; ++k)
            QVERIFY(f.seek(at[k]) && f.write(marks[k]) == marks[k].size());
    }
    uLong expected = crc32_z(0, nullptr, 0);
    {
        QFile f(iso);
        QVERIFY(f.open(QIODevice::ReadOnly));
        while (!f.atEnd()) {
            // Reads 8 MiB at a time and carries the CRC along, so the 2 GiB image is never held in
            // memory as a whole.
            const QByteArray chunk = f.read(8 << 20);
            expected =
                crc32_z(expected, reinterpret_cast<const Bytef *>(chunk.constData()), size_t(chunk.size()));
        }
    }
    std::string error;
    QVERIFY2(compressWith(iso, dir.filePath("big.cso"), ContainerFormat::Cso, 1, 65536, 2, &error),
             error.c_str());
    // The header and eight index entries are enough for the fields checked here.
    const QByteArray head = readAll(dir.filePath("big.cso")).left(24 + 4 * 8);
    // The shift is 1 although the mostly zero image compresses to a small file. It is fixed before
    // any block is compressed, from the size the file would have with each block raw: 2^31 bytes
    // of data plus 24 for the header and 4 * 32769 for the index do not fit 31 bits.
    QCOMPARE(int(head[21]), 1);
    QCOMPARE(parseIndex(head, 1).totalBytes, quint64(size));
    QCOMPARE(readAll(dir.filePath("big.cso")).size() % 2, 0); // padded to the unit
    ImageConverter::ConvertOptions options;
    options.threads = 2;
    std::uint32_t crc = 0;
    // Checks the content through its CRC, with no second 2 GiB image written to disk.
    QVERIFY2(ImageConverter::contentCrc(native(dir.filePath("big.cso")), ContainerFormat::Cso, options, &crc,
                                        &error),
             error.c_str());
    QCOMPARE(crc, quint32(expected));
}

// An image no index can hold (far larger than a UMD) is refused before a byte
// is read or written.
void ContainerFormatTest::unindexableImageWritesNothing()
{
    // Claims a size without having data. The counter shows whether encodeImage touched the source
    // before it looked at the size, and a read would also fail with the text "read" instead of the
    // expected message.
    class HugeSource : public ByteSource
    {
    public:
        std::int64_t size() const override { return std::int64_t(1) << 42; } // 4 TiB
        bool readAt(std::uint64_t, void *, std::size_t, std::string *error) override
        {
            ++reads;
            *error = "read";
            return false;
        }
        int reads = 0;
    } source;
    // Counts calls to both write functions and reports success for each, so a failure of
    // encodeImage cannot come from the sink.
    class CountingSink : public ByteSink
    {
    public:
        bool write(const void *, std::size_t, std::string *) override { return ++writes > 0; }
        bool writeAt(std::uint64_t, const void *, std::size_t, std::string *) override
        {
            return ++writes > 0;
        }
        int writes = 0;
    } sink;
    EncodeSettings settings;
    settings.blockSize = 2048;
    std::string error;
    QVERIFY(!encodeImage(source, settings, sink, &error));
    // The limit on the image size answers first, not the index plan: the text is not the "image
    // too large for the index" that indexPlan expects for 4 TiB in 2 KiB blocks.
    QCOMPARE(QString::fromStdString(error), QStringLiteral("an image too large for a UMD: 4.0 TiB, at most 2.0 GiB"));
    QCOMPARE(source.reads, 0);
    QCOMPARE(sink.writes, 0);
}

void ContainerFormatTest::recompressionEqualsTheDetour_data()
{
    QTest::addColumn<ContainerFormat>("from");
    QTest::addColumn<quint32>("fromLevel");
    QTest::addColumn<quint32>("fromBlock");
    QTest::addColumn<ContainerFormat>("to");
    QTest::addColumn<quint32>("toLevel");
    QTest::addColumn<quint32>("toBlock");
    QTest::addColumn<int>("size");
    const ContainerFormat cso = ContainerFormat::Cso, xz = ContainerFormat::SevenSo;
    const quint32 extreme9 = 9u | 0x80000000u;
    QTest::newRow("cso 9 -> cso 12, 16 KiB") << cso << 9u << 2048u << cso << 12u << 16384u << 300000 + 17;
    // One source block of 64 KiB feeds 32 output blocks, the opposite of the row above, where
    // eight source blocks fill one output block.
    QTest::newRow("cso 64 KiB -> cso 2 KiB") << cso << 10u << 65536u << cso << 9u << 2048u << 200000;
    QTest::newRow("cso -> same settings") << cso << 9u << 2048u << cso << 9u << 2048u << 5 * 2048 + 1;
    // The sizes do not divide evenly: 73733 bytes are nine 7SO blocks and 5 bytes, while the
    // output needs 19 blocks of 4 KiB, the last one padded.
    QTest::newRow("7so -> cso 10, 4 KiB") << xz << extreme9 << 8192u << cso << 10u << 4096u << 8192 * 9 + 5;
    QTest::newRow("cso -> 7so") << cso << 12u << 16384u << xz << 6u << 8192u << 100000;
    QTest::newRow("cso -> zso") << cso << 9u << 2048u << ContainerFormat::Zso << kZsoLevelHigh << 2048u
                                << 100000 + 3;
    // The block columns of ZSO and 7SO rows only describe the files. The test passes 0 for these
    // formats and leaves the size to the converter.
    QTest::newRow("zso -> 7so") << ContainerFormat::Zso << kZsoLevelFast << 2048u << xz << 6u << 8192u
                                << 70000;
    QTest::newRow("7so -> 7so extreme") << xz << 1u << 8192u << xz << extreme9 << 8192u << 8192 * 4;
    // More than one batch of either side.
    QTest::newRow("several batches") << cso << 1u << 2048u << xz << 0u << 8192u << (9 << 20) + 3;
}

void ContainerFormatTest::recompressionEqualsTheDetour()
{
    QFETCH(ContainerFormat, from);
    QFETCH(quint32, fromLevel);
    QFETCH(quint32, fromBlock);
    QFETCH(ContainerFormat, to);
    QFETCH(quint32, toLevel);
    QFETCH(quint32, toBlock);
    QFETCH(int, size);
    const QByteArray iso = mixedImage(size, 31);
    writeAll(path("src.iso"), iso);
    std::string error;
    // Only a CSO is given a block size here; for the other formats 0 selects the one they use.
    QVERIFY2(compressWith(path("src.iso"), path("src.box"), from, fromLevel,
                          from == ContainerFormat::Cso ? fromBlock : 0, 2, &error),
             error.c_str());
    // The detour: restore, then compress the ISO.
    QVERIFY(decompress(path("src.box"), path("restored.iso"), from));
    QVERIFY(compressWith(path("restored.iso"), path("detour.box"), to, toLevel,
                         to == ContainerFormat::Cso ? toBlock : 0));
    QVERIFY2(recompress(path("src.box"), from, path("direct.box"), to, toLevel,
                        to == ContainerFormat::Cso ? toBlock : 0, 2, &error),
             error.c_str());
    // Equal bytes, not just equal content: recompressing must end in the same file as restoring
    // and compressing again, so the block size or level of the source must leave no trace in the
    // output.
    QCOMPARE(readAll(path("direct.box")), readAll(path("detour.box")));
    // Repeats the direct way with one thread; the detour was made with two, so the result may not
    // depend on how the work was shared out.
    QVERIFY2(recompress(path("src.box"), from, path("one.box"), to, toLevel,
                        to == ContainerFormat::Cso ? toBlock : 0, 1, &error),
             error.c_str());
    QCOMPARE(readAll(path("one.box")), readAll(path("detour.box")));
}

void ContainerFormatTest::recompressionIntoItself()
{
    QTemporaryDir dir;
    const QByteArray iso = mixedImage(70000, 5);
    writeAll(dir.filePath("g.iso"), iso);
    QVERIFY(compress(dir.filePath("g.iso"), dir.filePath("g.cso"), ContainerFormat::Cso, 1));
    // With the ISO gone, g.cso holds the only copy of the image, and the directory listing further
    // down has exactly one name to expect.
    QVERIFY(QFile::remove(dir.filePath("g.iso")));
    const QByteArray before = readAll(dir.filePath("g.cso"));
    QVERIFY(QFile::setPermissions(dir.filePath("g.cso"), QFile::ReadOwner | QFile::WriteOwner));
    // Read back from the file instead of reusing the flags set above, since Qt may also report
    // flags for the current user. The comparison after the conversion then has like on both sides.
    const QFileDevice::Permissions permissions = QFile::permissions(dir.filePath("g.cso"));

    // Without leave to replace, the source is the output that exists.
    ImageConverter::ConvertOptions options;
    options.blockSize = 8192;
    std::string error;
    const std::string cso = native(dir.filePath("g.cso"));
    // ConvertOptions does not allow replacing unless it is told to. The refusal must come before
    // the file is changed, because source and target are the same bytes.
    QVERIFY(!ImageConverter::recompressFile(cso, ContainerFormat::Cso, cso, ContainerFormat::Cso, 12, options,
                                            &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("the output exists"));
    QCOMPARE(readAll(dir.filePath("g.cso")), before);

    // With leave to replace, the source has to stay readable until the new file is complete and
    // verified; only then may it take the old name.
    options.replaceExisting = true;
    options.verify = true;
    QVERIFY2(ImageConverter::recompressFile(cso, ContainerFormat::Cso, cso, ContainerFormat::Cso, 12, options,
                                            &error),
             error.c_str());
    QCOMPARE(filesIn(dir.path()), QStringList{"g.cso"});
    QCOMPARE(parseIndex(readAll(dir.filePath("g.cso")), 1).blockSize, 8192u);
    // The file now under this name is a new one, so its permissions have to be carried over from
    // the old one. Without that step the owner-only access set above could be lost.
    QCOMPARE(QFile::permissions(dir.filePath("g.cso")), permissions);
    QVERIFY(decompress(dir.filePath("g.cso"), dir.filePath("g.iso"), ContainerFormat::Cso));
    QCOMPARE(readAll(dir.filePath("g.iso")), iso);

    // A plain restore onto its own source stays refused, with leave to replace or not.
    QVERIFY(QFile::rename(dir.filePath("g.cso"), dir.filePath("packed.iso")));
    // The options still allow replacing and ask for verification, yet the restore is refused:
    // replacing in place is offered by recompressFile and not by decompressFile.
    QVERIFY(!ImageConverter::decompressFile(native(dir.filePath("packed.iso")),
                                            native(dir.filePath("packed.iso")), ContainerFormat::Cso, options,
                                            &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("output would overwrite the source"));
}

void ContainerFormatTest::verifiedConversions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("iso -> cso 12") << "compress";
    QTest::newRow("cso -> iso") << "restore";
    QTest::newRow("cso -> 7so") << "recompress";
}

void ContainerFormatTest::verifiedConversions()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray iso = mixedImage(3 * 65536 + 1234, 8);
    writeAll(dir.filePath("v.iso"), iso);
    QVERIFY(compress(dir.filePath("v.iso"), dir.filePath("v.cso"), ContainerFormat::Cso, 9));
    ImageConverter::ConvertOptions options;
    options.verify = true;
    // Only the new CSO is given a block size, 64 KiB, which splits the 197842 bytes into three
    // whole blocks and a tail. Restoring needs none, and the 7SO uses its own.
    options.blockSize = kind == "compress" ? 65536 : 0;
    QVector<int> checked;
    options.verifyProgress = [&](int percent) { checked.append(percent); };
    std::string error;
    bool ok = false;
    QString output;
    if (kind == "compress") {
        output = dir.filePath("out.cso");
        ok = ImageConverter::compressFile(native(dir.filePath("v.iso")), native(output), ContainerFormat::Cso,
                                          12, options, &error);
    } else if (kind == "restore") {
        output = dir.filePath("out.iso");
        ok = ImageConverter::decompressFile(native(dir.filePath("v.cso")), native(output),
                                            ContainerFormat::Cso, options, &error);
    } else {
        output = dir.filePath("out.7so");
        ok = ImageConverter::recompressFile(native(dir.filePath("v.cso")), ContainerFormat::Cso,
                                            native(output), ContainerFormat::SevenSo, 1, options, &error);
    }
    QVERIFY2(ok, error.c_str());
    // At least the opening 0 and the closing 100 must arrive. This also shows that the check ran
    // at all, as a conversion that ignored verify would still return true.
    QVERIFY(checked.size() >= 2);
    QCOMPARE(checked.first(), 0);
    QCOMPARE(checked.last(), 100);
    ContainerFormat format;
    std::uint32_t crc = 0;
    // The restored ISO has no container signature, so detectFormat returns false and its bytes are
    // summed directly. For a container the CRC is that of the restored content, so both branches
    // compare with the same value.
    if (ImageConverter::detectFormat(native(output), &format))
        QVERIFY(ImageConverter::contentCrc(native(output), format, {}, &crc, &error));
    else
        crc = crcOf(readAll(output));
    QCOMPARE(crc, crcOf(iso));
}

void ContainerFormatTest::cancelWhileVerifyingLeavesNothing()
{
    QTemporaryDir dir;
    writeAll(dir.filePath("c.iso"), mixedImage(600000, 4));
    CancelFlag cancel{false};
    ImageConverter::ConvertOptions options;
    options.verify = true;
    options.cancel = &cancel;
    // The flag is raised from the first verify report, when the output has already been written.
    // The cancel therefore meets a complete but unconfirmed file, which must not stay behind.
    options.verifyProgress = [&](int) { cancel = true; };
    std::string error;
    QVERIFY(!ImageConverter::compressFile(native(dir.filePath("c.iso")), native(dir.filePath("c.cso")),
                                          ContainerFormat::Cso, 9, options, &error));
    // A cancelled conversion is told apart from a failed one by this fixed text.
    QCOMPARE(QString::fromStdString(error), QString::fromLatin1(kCancelledText));
    QCOMPARE(filesIn(dir.path()), QStringList{"c.iso"});
}

// Under kEstimateSamples regions the whole image is compressed: the figures are
// the sizes of the files the writer makes.
void ContainerFormatTest::estimateOfASmallImageIsExact()
{
    const QByteArray iso = mixedImage(int(kEstimateSampleBytes) * 5 + 3000, 12);
    writeAll(path("est.iso"), iso);
    MemorySource source(iso.constData(), size_t(iso.size()));
    std::vector<CsoSizeEstimate> estimates;
    std::string error;
    // Two levels and three block sizes give six estimates in one call.
    QVERIFY2(estimateCsoSizes(source, {9, 12}, {2048, 16384, 65536}, 2, &estimates, &error), error.c_str());
    QCOMPARE(int(estimates.size()), 6);
    for (const CsoSizeEstimate &e : estimates) {
        QVERIFY(compressWith(path("est.iso"), path("est.cso"), ContainerFormat::Cso, e.level, e.blockSize));
        // The test is for equality, so the estimate must count the header, the index and the
        // padding of the tail along with the compressed blocks.
        QCOMPARE(qint64(e.bytes), QFileInfo(path("est.cso")).size());
    }
    // Fixes the order of the results: the second entry is already level 12, so the level changes
    // before the block size does.
    QCOMPARE(estimates[0].blockSize, 2048u);
    QCOMPARE(estimates[1].level, 12u);
}

// A sample of an image of two halves, one compressing, one noise, lands near the
// real size, and the figures keep their order across levels and block sizes.
void ContainerFormatTest::estimateFollowsTheImage()
{
    // Each half is 100 sample regions long, far beyond the point where the whole image would be
    // compressed, so this goes through the sampling.
    const int half = int(kEstimateSampleBytes) * 100;
    const QByteArray iso = mixedImage(half, 2) + randomBytes(half, 9);
    writeAll(path("halves.iso"), iso);
    MemorySource source(iso.constData(), size_t(iso.size()));
    std::vector<CsoSizeEstimate> estimates;
    std::string error;
    QVERIFY(estimateCsoSizes(source, {9}, {2048, 65536}, 2, &estimates, &error));
    QVERIFY(compressWith(path("halves.iso"), path("halves.cso"), ContainerFormat::Cso, 9, 2048));
    const double real = double(QFileInfo(path("halves.cso")).size());
    // A ratio within 5 percent is accepted. Samples taken from only one half would miss by far,
    // since the noise stays at full size and the other half shrinks.
    QVERIFY2(qAbs(double(estimates[0].bytes) / real - 1) < 0.05,
             qPrintable(QStringLiteral("%1 vs %2").arg(estimates[0].bytes).arg(real)));
    // Larger blocks give the codec more to refer back to and need fewer index entries, so the 64
    // KiB figure has to be the smaller one.
    QVERIFY(estimates[1].bytes < estimates[0].bytes);

    const QByteArray empty;
    MemorySource nothing(empty.constData(), 0);
    // An empty source is refused instead of reported as a file of just a header and an index.
    QVERIFY(!estimateCsoSizes(nothing, {9}, {2048}, 2, &estimates, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("source is empty"));
    QVERIFY(!estimateCsoSizes(source, {9}, {3000}, 2, &estimates, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("unsupported block size 3000"));
}

void ContainerFormatTest::sameBytesForAnyThreadCount_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<quint32>("level");
    QTest::addColumn<quint32>("blockSize");
    QTest::newRow("cso") << ContainerFormat::Cso << 6u << 0u;
    QTest::newRow("7so") << ContainerFormat::SevenSo << 1u << 0u;
    QTest::newRow("zso") << ContainerFormat::Zso << kZsoLevelHigh << 0u;
    QTest::newRow("cso 12, 16 KiB") << ContainerFormat::Cso << 12u << 16384u;
    QTest::newRow("cso 10, 64 KiB") << ContainerFormat::Cso << 10u << 65536u;
}

void ContainerFormatTest::sameBytesForAnyThreadCount()
{
    QFETCH(ContainerFormat, format);
    QFETCH(quint32, level);
    QFETCH(quint32, blockSize);
    // The stronger levels take longer: a smaller image has as many batches.
    const QByteArray iso = mixedImage(level > 9 ? 5 * 1024 * 1024 + 777 : 9 * 1024 * 1024 + 777, 3);
    writeAll(path("threads.iso"), iso);
    QVERIFY(compressWith(path("threads.iso"), path("one.box"), format, level, blockSize, 1));
    // Three does not divide batches evenly, and eight may be more threads than the machine has
    // cores. Blocks must be written in image order whichever thread finishes first.
    for (int threads : {2, 3, 8}) {
        QVERIFY(compressWith(path("threads.iso"), path("many.box"), format, level, blockSize, threads));
        QCOMPARE(readAll(path("many.box")), readAll(path("one.box")));
        // The same thread count is used for reading, so the restore is also checked for putting
        // blocks back in order.
        QVERIFY(decompress(path("many.box"), path("back.iso"), format, threads));
        QCOMPARE(readAll(path("back.iso")), iso);
    }
}

void ContainerFormatTest::sevenSoDiffersFromPresetOnlyInDictionarySize_data()
{
    QTest::addColumn<quint32>("preset");
    // The extreme flag and the plain presets choose different match finders and search depths, and
    // each has to be unaffected by the smaller dictionary.
    QTest::newRow("9e") << (9u | LZMA_PRESET_EXTREME);
    QTest::newRow("6") << 6u;
    QTest::newRow("0") << 0u;
}

// Each block was first made by lzma_easy_encoder with the preset's own (up to
// 64 MiB) dictionary; capping it at the block size must give the same compressed
// data, with only the block header's dictionary field (and its CRC32) changed,
// and files of the first kind must still restore.
void ContainerFormatTest::sevenSoDiffersFromPresetOnlyInDictionarySize()
{
    QFETCH(quint32, preset);
    const QByteArray iso = mixedImage(8192 * 6 + 1000, 8);
    writeAll(path("dict.iso"), iso);
    QVERIFY(compress(path("dict.iso"), path("dict.7so"), ContainerFormat::SevenSo, preset));
    const QByteArray ours = readAll(path("dict.7so"));
    // 50152 bytes are six blocks of 8192 and a tail of 1000, so seven blocks and eight entries.
    const ContainerIndex index = parseIndex(ours, 8);

    // The reference file borrows the header and index of the new one. This works only because each
    // stream is checked to have the same length, so the offsets still point at the right places.
    QByteArray theirs = ours.left(24 + 4 * 8);
    for (int b = 0; b < 7; ++b) {
        // The last block is passed on with its 1000 bytes as they are. Unlike CSO and ZSO, a 7SO
        // does not pad its tail, and padding here would give another stream.
        const QByteArray block = iso.mid(b * 8192, 8192);
        const int start = int(index.entries[b] & 0x7FFFFFFF);
        const int end = int(index.entries[b + 1] & 0x7FFFFFFF);
        // A raw block never went through the encoder, so there is nothing to compare and its bytes
        // are copied to keep the offsets valid.
        if (index.entries[b] & 0x80000000u) {
            theirs.append(ours.mid(start, end - start));
            continue;
        }
        lzma_stream z = LZMA_STREAM_INIT;
        QCOMPARE(lzma_easy_encoder(&z, preset, LZMA_CHECK_CRC64), LZMA_OK);
        QByteArray stream(16384, '\0');
        z.next_in = reinterpret_cast<const uint8_t *>(block.constData());
        z.avail_in = size_t(block.size());
        z.next_out = reinterpret_cast<uint8_t *>(stream.data());
        z.avail_out = size_t(stream.size());
        // One call with LZMA_FINISH ends the stream only if the output has room for all of it. The
        // buffer is twice the block size for that reason.
        QCOMPARE(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
        stream.truncate(int(z.total_out));
        lzma_end(&z);
        const QByteArray mine = ours.mid(start, end - start);
        // Checked before the loop below, which indexes both arrays with the length of one of them.
        QCOMPARE(stream.size(), mine.size());
        int differing = 0;
        for (int i = 0; i < mine.size(); ++i)
            differing += mine[i] != stream[i];
        // The limit of 5 is one byte for the dictionary size in the block header and four for the
        // CRC32 over that header. A sixth differing byte would mean that the compressed data
        // itself changed.
        QVERIFY2(differing <= 5,
                 qPrintable(QStringLiteral("block %1: %2 bytes differ").arg(b).arg(differing)));
        theirs.append(stream);
    }
    writeAll(path("theirs.7so"), theirs);
    QVERIFY(decompress(path("theirs.7so"), path("theirs.iso"), ContainerFormat::SevenSo));
    QCOMPARE(readAll(path("theirs.iso")), iso);
}

void ContainerFormatTest::csoLevelZeroStoresEveryBlockRaw()
{
    const QByteArray iso = QByteArray(2048 * 3, '\0') + mixedImage(2048 * 4, 9);
    writeAll(path("zero.iso"), iso);
    QVERIFY(compress(path("zero.iso"), path("zero.cso"), ContainerFormat::Cso, 0));
    const QByteArray cso = readAll(path("zero.cso"));
    const ContainerIndex index = parseIndex(cso, 8);
    // The first three blocks are zeros and would shrink to a few bytes, so their raw mark shows
    // that level 0 does not try to compress.
    for (int k = 0; k < 7; ++k)
        QVERIFY2(index.entries[k] & 0x80000000u, qPrintable(QString::number(k)));
    // With 7 raw blocks the file is 24 + 32 + 14336 = 14392 bytes, with no gaps between the index
    // and the blocks.
    QCOMPARE(cso.size(), 24 + 4 * 8 + iso.size());
    QCOMPARE(cso.mid(24 + 4 * 8), iso);
}

void ContainerFormatTest::zeroBlockCompressesRandomBlockIsStored_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<int>("blockSize");
    QTest::newRow("cso") << ContainerFormat::Cso << 2048;
    QTest::newRow("7so") << ContainerFormat::SevenSo << 8192;
    QTest::newRow("zso") << ContainerFormat::Zso << 2048;
}

void ContainerFormatTest::zeroBlockCompressesRandomBlockIsStored()
{
    QFETCH(ContainerFormat, format);
    QFETCH(int, blockSize);
    // zeros, noise, and a noisy tail only slightly shorter than a block
    const QByteArray iso =
        QByteArray(blockSize, '\0') + randomBytes(blockSize, 5) + randomBytes(blockSize - 10, 6);
    writeAll(path("zr.iso"), iso);
    QVERIFY(compress(path("zr.iso"), path("zr.box"), format, format == ContainerFormat::Zso ? 1 : 9));
    const QByteArray box = readAll(path("zr.box"));
    const ContainerIndex index = parseIndex(box, 4);
    // The first entry must have bit 31 clear. The length check further down relies on this when it
    // subtracts entries[0] without a mask.
    QCOMPARE(index.entries[0] & 0x80000000u, 0u);
    QVERIFY(index.entries[1] & 0x80000000u);
    QVERIFY(index.entries[2] & 0x80000000u);
    // The distance between the first two offsets is the stored length of the zero block; under 200
    // bytes means it really shrank, for each of the three codecs.
    QVERIFY((index.entries[1] & 0x7FFFFFFF) - index.entries[0] < 200);
    QVERIFY(decompress(path("zr.box"), path("zr-back.iso"), format));
    QCOMPARE(readAll(path("zr-back.iso")), iso);
}

void ContainerFormatTest::tailIsStoredAsOneMoreBlock_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("rawTail");
    // 5000 bytes are two blocks and 904 bytes of noise. Padding the tail to 2048 adds 1144 zeros,
    // which do compress, so the last block is a codec stream even though the image is pure noise.
    QTest::newRow("cso 5000") << ContainerFormat::Cso << 5000 << 3 << false;
    QTest::newRow("cso 100") << ContainerFormat::Cso << 100 << 1 << false;
    // There is no tail here: the last block is a whole one of noise and is stored raw.
    QTest::newRow("cso 4096") << ContainerFormat::Cso << 4096 << 2 << true;
    // Only 8 zeros are added to 2040 bytes of noise, too few to make up for what the codec adds,
    // so the padded block stays raw.
    QTest::newRow("cso raw tail") << ContainerFormat::Cso << 2048 * 2 + 2040 << 3 << true;
    // The noise is not padded and its stream is longer than 5000 bytes, but still shorter than the
    // 8192-byte block, so the row expects a stream. A tail of 8190 bytes in the last 7SO row
    // leaves no such room and is kept raw.
    QTest::newRow("7so 5000") << ContainerFormat::SevenSo << 5000 << 1 << false;
    QTest::newRow("7so 20480") << ContainerFormat::SevenSo << 20480 << 3 << false;
    QTest::newRow("7so raw tail") << ContainerFormat::SevenSo << 8192 + 8190 << 2 << true;
    QTest::newRow("zso 5000") << ContainerFormat::Zso << 5000 << 3 << false;
    QTest::newRow("zso raw tail") << ContainerFormat::Zso << 2048 * 2 + 2040 << 3 << true;
}

void ContainerFormatTest::tailIsStoredAsOneMoreBlock()
{
    QFETCH(ContainerFormat, format);
    QFETCH(int, size);
    QFETCH(int, blocks);
    QFETCH(bool, rawTail);
    const QByteArray iso = randomBytes(size, 11);
    writeAll(path("tail.iso"), iso);
    QVERIFY(compress(path("tail.iso"), path("tail.box"), format, format == ContainerFormat::Zso ? 1 : 9));
    const QByteArray box = readAll(path("tail.box"));
    const ContainerIndex index = parseIndex(box, blocks + 1);
    QCOMPARE(index.totalBytes, quint64(size));
    // The data starts right behind the index. For three blocks that is 24 + 4 * 4 = 40. The mask
    // is needed because the first block may be raw.
    QCOMPARE(int(index.entries[0]) & 0x7FFFFFFF, 24 + 4 * (blocks + 1));
    QCOMPARE(int(index.entries[blocks]), box.size());
    // Noise that does not shrink is kept as it is: CSO and ZSO pad their tail to
    // a whole block, 7SO keeps it short.
    QCOMPARE(bool(index.entries[blocks - 1] & 0x80000000u), rawTail);
    if (rawTail) {
        // For the raw 7SO tail this is 16382 - 8192 = 8190, the true length, where CSO and ZSO
        // store a full 2048 bytes. A reader must therefore take the length of the last 7SO block
        // from the total size.
        const int lastBlock = format != ContainerFormat::SevenSo ? 2048 : size - (blocks - 1) * 8192;
        QCOMPARE(box.size() - int(index.entries[blocks - 1] & 0x7FFFFFFF), lastBlock);
    }
    QVERIFY(decompress(path("tail.box"), path("tail-back.iso"), format));
    QCOMPARE(readAll(path("tail-back.iso")), iso);
}

void ContainerFormatTest::readsCsoOfOtherWriters_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("blockSize");
    QTest::addColumn<int>("alignShift");
    QTest::addColumn<quint32>("headerSize");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("storeTail");
    QTest::addColumn<bool>("lz4");
    QTest::addColumn<int>("restored");
    const int n = 2048 * 9;
    QTest::newRow("plain") << n << 2048u << 0 << 0u << 1 << true << false << n;
    QTest::newRow("align 1") << n << 2048u << 1 << 24u << 1 << true << false << n;
    // A shift of 4 puts blocks on 16-byte boundaries, so the distance between two entries can
    // include padding behind the stream, which the reader has to tolerate.
    QTest::newRow("align 4, tail") << n + 77 << 2048u << 4 << 0u << 1 << true << false << n + 77;
    // Blocks of 512 bytes are accepted when reading although the writer does not offer anything
    // below 2048.
    QTest::newRow("block 512") << n + 300 << 512u << 0 << 0u << 1 << true << false << n + 300;
    QTest::newRow("block 4096, align 2") << n << 4096u << 2 << 0u << 1 << true << false << n;
    // The header size field is nonsense and the version is 0. The file must restore all the same,
    // so neither field may be used to find the index or to refuse the file.
    QTest::newRow("odd header") << n << 2048u << 0 << 0xDEADBEEFu << 0 << true << false << n;
    // A writer that stores whole blocks only loses the last 1000 bytes. The reader returns the
    // nine blocks that exist and does not report an error.
    QTest::newRow("tail dropped") << n + 1000 << 2048u << 0 << 0u << 1 << false << false << n;
    // With no whole block at all the restore still succeeds and gives an empty file.
    QTest::newRow("only a tail, dropped") << 1000 << 2048u << 0 << 0u << 1 << false << false << 0;
    QTest::newRow("v2 deflate") << n << 2048u << 0 << 24u << 2 << true << false << n;
    // In version 2 files a block may be LZ4 instead of deflate, which the fixture turns on with
    // its lz4 option.
    QTest::newRow("v2 lz4") << n + 5 << 2048u << 0 << 24u << 2 << true << true << n + 5;
    QTest::newRow("v2 lz4, align 3") << n + 5 << 2048u << 3 << 24u << 2 << true << true << n + 5;
}

void ContainerFormatTest::readsCsoOfOtherWriters()
{
    QFETCH(int, size);
    CsoWriterOptions o;
    QFETCH(quint32, blockSize);
    QFETCH(int, alignShift);
    QFETCH(quint32, headerSize);
    QFETCH(int, version);
    QFETCH(bool, storeTail);
    QFETCH(bool, lz4);
    QFETCH(int, restored);
    o.blockSize = blockSize;
    o.alignShift = quint8(alignShift);
    o.headerSize = headerSize;
    o.version = quint8(version);
    o.storeTail = storeTail;
    o.lz4 = lz4;
    const QByteArray iso = mixedImage(size, 21);
    writeAll(path("other.cso"), writeCsoPlainly(iso, o));
    std::string error;
    QVERIFY2(decompress(path("other.cso"), path("other.iso"), ContainerFormat::Cso, 2, &error),
             error.c_str());
    // left(restored) cuts the image to what the other writer kept. In rows where the tail was
    // stored, restored equals the size and the whole image is compared.
    QCOMPARE(readAll(path("other.iso")), iso.left(restored));
}

void ContainerFormatTest::readsZsoOfOtherWriters_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("blockSize");
    QTest::addColumn<int>("alignShift");
    QTest::addColumn<quint32>("headerSize");
    QTest::addColumn<bool>("storeTail");
    QTest::addColumn<int>("restored");
    const int n = 2048 * 9;
    QTest::newRow("plain") << n << 2048u << 0 << 24u << true << n;
    // The reader must accept a header size of 0 as well as 24, as it does for a CSO.
    QTest::newRow("header size 0") << n << 2048u << 0 << 0u << true << n;
    QTest::newRow("align 2, tail") << n + 77 << 2048u << 2 << 24u << true << n + 77;
    QTest::newRow("block 4096") << n << 4096u << 0 << 24u << true << n;
    QTest::newRow("tail dropped") << n + 1000 << 2048u << 0 << 24u << false << n;
}

void ContainerFormatTest::readsZsoOfOtherWriters()
{
    QFETCH(int, size);
    CsoWriterOptions o;
    QFETCH(quint32, blockSize);
    QFETCH(int, alignShift);
    QFETCH(quint32, headerSize);
    QFETCH(bool, storeTail);
    QFETCH(int, restored);
    // The same fixture writes both kinds of file; this switch is what sets these files apart from
    // the CSO rows.
    o.zso = true;
    o.blockSize = blockSize;
    o.alignShift = quint8(alignShift);
    o.headerSize = headerSize;
    o.storeTail = storeTail;
    const QByteArray iso = mixedImage(size, 23);
    writeAll(path("other.zso"), writeCsoPlainly(iso, o));
    std::string error;
    QVERIFY2(decompress(path("other.zso"), path("other.iso"), ContainerFormat::Zso, 2, &error),
             error.c_str());
    QCOMPARE(readAll(path("other.iso")), iso.left(restored));
}

void ContainerFormatTest::zsoIsWhatAPlainReaderReads_data()
{
    QTest::addColumn<quint32>("level");
    QTest::addColumn<int>("size");
    QTest::newRow("fast") << kZsoLevelFast << 2048 * 40;
    QTest::newRow("high, ragged tail") << kZsoLevelHigh << 2048 * 40 + 999;
}

void ContainerFormatTest::zsoIsWhatAPlainReaderReads()
{
    QFETCH(quint32, level);
    QFETCH(int, size);
    const QByteArray iso = mixedImage(size, 29);
    writeAll(path("plain.iso"), iso);
    QVERIFY(compress(path("plain.iso"), path("plain.zso"), ContainerFormat::Zso, level));
    const QByteArray zso = readAll(path("plain.zso"));
    // The reader of a custom firmware: a CSO v1 header, whole 2048-byte LZ4 blocks,
    // bit 31 for blocks kept as they are.
    QCOMPARE(zso.left(4), QByteArray("ZISO"));
    // Rounded up: 82919 bytes give 41 blocks, the last with 999 bytes of image and the rest
    // padding.
    const int blocks = (size + 2047) / 2048;
    const ContainerIndex index = parseIndex(zso, blocks + 1);
    QCOMPARE(index.totalBytes, quint64(size));
    QCOMPARE(index.blockSize, 2048u);
    // Byte 20 is the version and byte 21 the alignment shift. With a shift of 0 the index entries
    // are plain byte offsets, which the loop below takes for granted.
    QCOMPARE(int(zso[20]), 1);
    QCOMPARE(int(zso[21]), 0);
    QByteArray restored;
    for (int b = 0; b < blocks; ++b) {
        const int at = int(index.entries[b] & 0x7FFFFFFF), end = int(index.entries[b + 1] & 0x7FFFFFFF);
        if (index.entries[b] & 0x80000000u) {
            // A raw block is a full 2048 bytes even at the end of the image, so a simple reader
            // never has to work out a shorter length.
            QCOMPARE(end - at, 2048);
            restored += zso.mid(at, 2048);
            continue;
        }
        QByteArray block(2048, '\0');
        // The function returns the number of bytes restored, or a negative value for bad input.
        // Asking for exactly 2048 also proves that the tail was padded before it was compressed.
        QCOMPARE(LZ4_decompress_safe(zso.constData() + at, block.data(), end - at, 2048), 2048);
        restored += block;
    }
    QCOMPARE(int(index.entries[blocks]), zso.size());
    // Cuts off the padding of the last block, which a reader can only tell from image data by the
    // total size in the header.
    QCOMPARE(restored.left(size), iso);
}

void ContainerFormatTest::signaturesRefuseEachOther()
{
    writeAll(path("sig.iso"), mixedImage(30000));
    QVERIFY(compress(path("sig.iso"), path("sig.cso"), ContainerFormat::Cso, 9));
    QVERIFY(compress(path("sig.iso"), path("sig.7so"), ContainerFormat::SevenSo, 1));
    QVERIFY(compress(path("sig.iso"), path("sig.zso"), ContainerFormat::Zso, kZsoLevelFast));
    std::string error;
    // When the signature belongs to another known container the message names it, so a wrongly
    // chosen format can be told from a damaged file.
    QVERIFY(!decompress(path("sig.zso"), path("sig-out.iso"), ContainerFormat::Cso, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("not a CSO file (it is a ZSO file)"));
    QVERIFY(!decompress(path("sig.cso"), path("sig-out.iso"), ContainerFormat::Zso, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("not a ZSO file (it is a CSO file)"));
    QVERIFY(!decompress(path("sig.cso"), path("sig-out.iso"), ContainerFormat::SevenSo, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("not a 7SO file (it is a CSO file)"));
    QVERIFY(!decompress(path("sig.7so"), path("sig-out.iso"), ContainerFormat::Cso, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("not a CSO file (it is a 7SO file)"));
    // A plain image carries none of the signatures, so the message stops after the first part.
    QVERIFY(!decompress(path("sig.iso"), path("sig-out.iso"), ContainerFormat::Cso, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("not a CSO file"));
    // One check after all five attempts is enough: a file left by any of them would still be
    // there.
    QVERIFY(!QFile::exists(path("sig-out.iso")));
}

void ContainerFormatTest::forgedBlocksStop()
{
    // Writes the value lowest byte first, the byte order of the header and the index. In the
    // header, offset 8 is the low half of the total size and offset 16 the block size; the index
    // starts at 24.
    auto put32 = [](QByteArray &box, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            box[at + i] = char(v >> (8 * i));
    };
    std::string error;

    // An LZ4 block that restores to twice the block size the header claims.
    CsoWriterOptions lz4;
    lz4.version = 2;
    lz4.lz4 = true;
    lz4.blockSize = 4096;
    QByteArray oversized = writeCsoPlainly(QByteArray(4096, 'z'), lz4);
    // Halving both the total and the block size keeps the count at one block and the index at two
    // entries. The header and the index stay consistent, and only the decoded length of 4096
    // against 2048 can give the forgery away.
    put32(oversized, 8, 2048);
    put32(oversized, 16, 2048);
    writeAll(path("lz4.cso"), oversized);
    QVERIFY(!decompress(path("lz4.cso"), path("lz4.iso"), ContainerFormat::Cso, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("corrupt block 0"));
    QVERIFY(!QFile::exists(path("lz4.iso")));

    // Raw blocks that all point at the same stored bytes: a small file posing as a large image.
    QByteArray raw = plainCso(randomBytes(3 * 2048, 7), 9);
    const ContainerIndex index = parseIndex(raw, 4);
    // Entries 1 and 2 become copies of entry 0, raw mark included. Block 0 then starts and ends at
    // the same offset, so its stored length is 0 where a raw block needs 2048, and reading stops
    // there.
    for (int k = 1; k < 3; ++k)
        put32(raw, 24 + 4 * k, index.entries[0]);
    writeAll(path("raw.cso"), raw);
    QVERIFY(!decompress(path("raw.cso"), path("raw.iso"), ContainerFormat::Cso, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("corrupt block 0"));
    QVERIFY(!QFile::exists(path("raw.iso")));
}

void ContainerFormatTest::longNameConverts()
{
    // The temporary file beside the target must fit wherever the target's name fits.
    const QString stem = QString(240, QLatin1Char('n'));
    // With its suffix the name has 244 characters, close to the 255 that Linux file systems
    // commonly allow. A temporary name made by adding a long ending to the target's name would not
    // fit.
    const QByteArray iso = mixedImage(5 * 2048);
    writeAll(path(stem + ".iso"), iso);
    std::string error;
    QVERIFY2(compress(path(stem + ".iso"), path(stem + ".cso"), ContainerFormat::Cso, 9, 2, &error),
             error.c_str());
    QVERIFY(decompress(path(stem + ".cso"), path(stem + ".out"), ContainerFormat::Cso, 2, &error));
    QCOMPARE(readAll(path(stem + ".out")), iso);
}

void ContainerFormatTest::damagedFilesStop_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    const ContainerFormat cso = ContainerFormat::Cso, xz = ContainerFormat::SevenSo;
    QTest::newRow("xz byte flipped") << xz << "flip block 1"
                                     << "corrupt block 1";
    QTest::newRow("deflate block damaged") << cso << "reserved type block 2"
                                           << "corrupt block 2";
    // The bytes cut off belong to the last block: number 3 of the four 7SO blocks here, and number
    // 11 of the twelve in the CSO row below.
    QTest::newRow("7so truncated") << xz << "truncate"
                                   << "corrupt block 3";
    QTest::newRow("cso truncated") << cso << "truncate"
                                   << "corrupt block 11";
    QTest::newRow("entries go backwards") << cso << "backwards"
                                          << "corrupt index";
    // A header that claims more than a UMD holds is refused before its index is read.
    QTest::newRow("index cannot fit") << cso << "huge total"
                                      << "an image too large for a UMD: 256.0 TiB, at most 2.0 GiB";
    QTest::newRow("7so index cannot fit") << xz << "huge total"
                                          << "an image too large for a UMD: 256.0 TiB, at most 2.0 GiB";
    // The index is still in rising order, so it passes as an index. The fault only shows when
    // block 3 is to be read beyond the end of the file.
    QTest::newRow("offset past the end") << xz << "last entry past end"
                                         << "corrupt block 3";
    QTest::newRow("stored length over two blocks") << cso << "long block"
                                                   << "corrupt block 0";
    QTest::newRow("zero block size") << cso << "block size 0"
                                     << "corrupt header";
    // The reason must quote the value as an unsigned number; 2^31 does not fit a signed 32-bit
    // integer.
    QTest::newRow("giant block size") << xz << "block size 2^31"
                                      << "unsupported block size 2147483648";
    QTest::newRow("header only") << cso << "header only"
                                 << "corrupt index";
    QTest::newRow("shift too large") << cso << "align 40"
                                     << "unsupported alignment 40";
}

void ContainerFormatTest::damagedFilesStop()
{
    QFETCH(ContainerFormat, format);
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const int blockSize = format == ContainerFormat::Cso ? 2048 : 8192;
    // Text compresses, so every block is a codec stream.
    const int size = format == ContainerFormat::Cso ? blockSize * 12 : blockSize * 4;
    QByteArray iso;
    while (iso.size() < size)
        iso.append("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor. ");
    iso.truncate(size);
    writeAll(path("dmg.iso"), iso);
    QVERIFY(compress(path("dmg.iso"), path("dmg.box"), format, 9));
    QByteArray box = readAll(path("dmg.box"));
    const int blocks = iso.size() / blockSize;
    const ContainerIndex index = parseIndex(box, blocks + 1);
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            box[at + i] = char(v >> (8 * i));
    };
    if (damage.startsWith(QLatin1String("flip block"))) {
        // In an .xz stream the byte falls in the block header, under its CRC32.
        const int b = damage.right(1).toInt();
        // Entries are used without a mask here and below, which is right only because the text
        // makes each block a codec stream with bit 31 clear.
        const int at = int(index.entries[b]) + 20;
        box[at] = char(box[at] ^ 0x55);
    } else if (damage.startsWith(QLatin1String("reserved type"))) {
        const int b = damage.right(1).toInt();
        const int at = int(index.entries[b]);
        // After the lowest bit, which marks the final block, the next two bits of a deflate stream
        // hold the block type. Setting both with 0x06 gives type 3, which deflate does not define,
        // so a decoder must refuse it at once.
        box[at] = char(box[at] | 0x06); // a deflate block of the reserved type 3
    } else if (damage == QLatin1String("truncate")) {
        box.chop(3);
    } else if (damage == QLatin1String("backwards")) {
        // Entry 5 takes the offset of entry 3, so it lies before entry 4 and block 4 would have a
        // negative length.
        put32(24 + 4 * 5, index.entries[3]);
    } else if (damage == QLatin1String("huge total")) {
        // The total is a 64-bit number in two halves. A high half of 0x10000 over a low half of 0
        // is 2^48 bytes, the 256.0 TiB in the expected message.
        put32(8, 0);
        put32(12, 0x10000);
    } else if (damage == QLatin1String("last entry past end")) {
        put32(24 + 4 * blocks, quint32(box.size() + 100));
    } else if (damage == QLatin1String("long block")) {
        // Block 0 grows past two blocks; the rest moves along with it.
        box.insert(int(index.entries[1]), QByteArray(4097, 'z'));
        // Each later entry moves by the same 4097 bytes, so the other blocks stay intact and only
        // block 0 is damaged. Its length now exceeds 2 * 2048 = 4096 by at least its old stream
        // length plus 1.
        for (int k = 1; k <= blocks; ++k)
            put32(24 + 4 * k, index.entries[k] + 4097);
    } else if (damage == QLatin1String("block size 0")) {
        put32(16, 0);
    } else if (damage == QLatin1String("block size 2^31")) {
        put32(16, 0x80000000u);
    } else if (damage == QLatin1String("header only")) {
        // Keeps the 24 header bytes and drops the whole index, so the header alone still reads as
        // valid.
        box.truncate(24);
    } else if (damage == QLatin1String("align 40")) {
        box[21] = 40;
    }
    writeAll(path("dmg.box"), box);
    // The decompress wrapper permits replacing, so nothing but the failure itself protects this
    // file. It must survive even when several blocks were restored before the damage was met.
    writeAll(path("dmg-out.iso"), "an earlier file");
    // Taken after the input and the earlier output are in place, so the two listings differ only
    // if the failed run adds or removes a file. The directory is shared, so fixed names could not
    // be expected here.
    const QStringList before = filesIn(m_dir.path());
    std::string error;
    QVERIFY(!decompress(path("dmg.box"), path("dmg-out.iso"), format, 2, &error));
    QCOMPARE(QString::fromStdString(error), reason);
    QCOMPARE(readAll(path("dmg-out.iso")), QByteArray("an earlier file"));
    QCOMPARE(filesIn(m_dir.path()), before); // no temporary file left behind
}

void ContainerFormatTest::failedCompressionKeepsTarget_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<QByteArray>("iso");
    QTest::addColumn<quint32>("level");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty cso") << ContainerFormat::Cso << QByteArray() << 9u << "source is empty";
    QTest::newRow("empty 7so") << ContainerFormat::SevenSo << QByteArray() << 9u << "source is empty";
    // 14 is one past the highest CSO level, and the row below uses 10 because a 7SO ends at 9: the
    // valid range depends on the format.
    QTest::newRow("bad level") << ContainerFormat::Cso << QByteArray(4096, 'a') << 14u
                               << "invalid compression level 14";
    QTest::newRow("7so has no level 10")
        << ContainerFormat::SevenSo << QByteArray(4096, 'a') << 10u << "invalid compression level 10";
}

void ContainerFormatTest::failedCompressionKeepsTarget()
{
    QFETCH(ContainerFormat, format);
    QFETCH(QByteArray, iso);
    QFETCH(quint32, level);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    writeAll(dir.filePath("src.iso"), iso);
    writeAll(dir.filePath("src.box"), "keep me");
    std::string error;
    // The wrapper allows replacing, so the target may be exchanged, but only for a finished file.
    // The old content must still be there after the refusal.
    QVERIFY(!compress(dir.filePath("src.iso"), dir.filePath("src.box"), format, level, 2, &error));
    QCOMPARE(QString::fromStdString(error), reason);
    QCOMPARE(readAll(dir.filePath("src.box")), QByteArray("keep me"));
    QCOMPARE(filesIn(dir.path()), QStringList({"src.box", "src.iso"}));

    // A target that is the source itself is refused before anything is written.
    writeAll(dir.filePath("src.iso"), QByteArray(4096, 'a'));
    // Leave to replace an output does not extend to the source itself.
    QVERIFY(!compress(dir.filePath("src.iso"), dir.filePath("src.iso"), format, 9, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("output would overwrite the source"));
    QCOMPARE(readAll(dir.filePath("src.iso")), QByteArray(4096, 'a'));
}

void ContainerFormatTest::progressReports_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<int>("blocks");
    QTest::newRow("cso 7 blocks") << ContainerFormat::Cso << 7;
    QTest::newRow("7so 7 blocks") << ContainerFormat::SevenSo << 7;
    QTest::newRow("cso 250 blocks") << ContainerFormat::Cso << 250; // never past 100
    QTest::newRow("7so 300 blocks") << ContainerFormat::SevenSo << 300;
}

void ContainerFormatTest::progressReports()
{
    QFETCH(ContainerFormat, format);
    QFETCH(int, blocks);
    const int blockSize = format == ContainerFormat::Cso ? 2048 : 8192;
    writeAll(path("p.iso"), mixedImage(blocks * blockSize));
    // Fewer than 100 blocks: a report per block; otherwise every blocks/100 blocks.
    QVector<int> expected = {0};
    // The integer division makes the step 2 for 250 blocks and 3 for 300; qMax keeps it from being
    // 0 below 100 blocks, which would make the loop endless.
    const int step = qMax(1, blocks / 100);
    // Seven blocks give 0, then 0 to 6, then 100: below 100 blocks the value is the block number,
    // not a percentage. For 250 blocks the last value in the loop is 248 * 100 / 250 = 99. The
    // opening 0 and that of block 0 are two separate reports.
    for (int b = 0; b < blocks; b += step)
        expected.append(blocks < 100 ? b : b * 100 / blocks);
    expected.append(100);
    QVector<int> seen;
    const ProgressFn record = [&](int p) { seen.append(p); };
    QVERIFY(compress(path("p.iso"), path("p.box"), format, 1, 2, nullptr, record));
    // The exact sequence is compared, so reports must come in block order although two threads do
    // the work.
    QCOMPARE(seen, expected);
    // The same list is filled again by the restore, which has to report exactly as the compression
    // did.
    seen.clear();
    QVERIFY(decompress(path("p.box"), path("p-back.iso"), format, 2, nullptr, record));
    QCOMPARE(seen, expected);
}

void ContainerFormatTest::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<quint32>("codecLevel");
    QTest::addColumn<int>("threads");
    // A 7SO without further options gets level 9 with the extreme flag, 0x80000009. A thread count
    // of 0 means that none was given.
    QTest::newRow("7so defaults") << QStringList{"--to", "7so", "a.iso"} << "" << 0x80000009u << 0;
    QTest::newRow("7so plain 3") << QStringList{"--to", "7so", "--level", "3", "--no-extreme", "a.iso"} << ""
                                 << 3u << 0;
    // The extreme flag is on by default but belongs to 7SO only; for a CSO the codec level must be
    // a plain 9.
    QTest::newRow("cso ignores extreme")
        << QStringList{"--to", "cso", "--threads", "2", "a.iso"} << "" << 9u << 2;
    QTest::newRow("no target") << QStringList{"a.iso"} << "--to is required" << 0u << 0;
    QTest::newRow("no files") << QStringList{"--to", "iso"} << "no files given" << 0u << 0;
    QTest::newRow("bad level") << QStringList{"--to", "cso", "--level", "14", "a"}
                               << "--level takes 0 to 13, not '14'" << 0u << 0;
    QTest::newRow("bad target") << QStringList{"--to", "zip", "a"}
                                << "--to takes cso, zso, 7so, chd or iso, not 'zip'" << 0u << 0;
    QTest::newRow("zso defaults to high") << QStringList{"--to", "zso", "a.iso"} << "" << kZsoLevelHigh << 0;
    QTest::newRow("zso fast") << QStringList{"--to", "zso", "--level", "fast", "a.iso"} << "" << kZsoLevelFast
                              << 0;
    QTest::newRow("chd has no level")
        << QStringList{"--to", "chd", "--hunk-size", "4096", "a.iso"} << "" << 0u << 0;
    QTest::newRow("missing value") << QStringList{"--to", "cso", "a", "--threads"}
                                   << "Missing value after '--threads'." << 0u << 0;
    QTest::newRow("unknown") << QStringList{"--fast", "a"} << "Unknown option 'fast'." << 0u << 0;
    // After the two dashes each argument is a file name, and the parser must not count the dashes
    // themselves as a file.
    QTest::newRow("files after --") << QStringList{"--to", "cso", "--", "a.iso"} << "" << 9u << 0;
}

void ContainerFormatTest::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(quint32, codecLevel);
    QFETCH(int, threads);
    std::vector<std::string> argv;
    for (const QString &a : args)
        argv.push_back(a.toStdString());
    ConvertCommandLine line;
    std::string message;
    // A row with an empty error text expects success, any other a failure. The comparison that
    // follows also requires a successful parse to leave the message empty.
    QCOMPARE(parseConvertCommandLine(argv, &line, &message), error.isEmpty());
    QCOMPARE(QString::fromStdString(message), error);
    if (error.isEmpty()) {
        // Looked at only after a success, so the 0 values in the failing rows are placeholders
        // that nothing reads.
        QCOMPARE(line.codecLevel(), codecLevel);
        QCOMPARE(line.threads, threads);
        // Rows that succeed must all name a.iso as their only file, since the expected list is
        // fixed here and has no column.
        QCOMPARE(line.files, std::vector<std::string>{"a.iso"});
    }
}

void ContainerFormatTest::outputPath_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("outDir");
    QTest::addColumn<QString>("expected");
    // Only the last suffix is exchanged, so the dot inside the name survives and two discs of one
    // game do not end up with the same output name.
    QTest::newRow("beside") << "/data/Game.Disc1.iso"
                            << ""
                            << "/data/Game.Disc1.cso";
    QTest::newRow("elsewhere") << "/data/Game.iso"
                               << "/out"
                               << "/out/Game.cso";
    // A name without a suffix just gets the new one added, and a name without a directory is
    // placed in the current one, written out as a dot.
    QTest::newRow("bare name") << "Game"
                               << ""
                               << "./Game.cso";
}

void ContainerFormatTest::outputPath()
{
    QFETCH(QString, file);
    QFETCH(QString, outDir);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(convertOutputPath(file.toStdString(), outDir.toStdString(), ".cso")),
             expected);
}

// qExec returns 0 when the tests pass and a nonzero value otherwise, so the caller can use the
// result as an exit code. The test object, and with it the temporary directory, is gone when this
// returns.
int runContainerFormatTests(int argc, char **argv)
{
    ContainerFormatTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_containerformats.moc"
