// The pieces of the CHD codecs: the CRC-16, the canonical Huffman codes and
// their trees, each hunk codec both ways, and the CD sectors' parity.
#include "chdfixtures.h"
#include "imagefixtures.h"

#include "core/containers/chdcodecs.h"
#include "core/containers/chdformat.h"
#include "core/containers/chdhuffman.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace
{
// A slow reference for chdCrc16: most significant bit first, polynomial 0x1021, starting from
// 0xffff. No bytes at all leave the start value, which is what the "nothing" row expects.
std::uint16_t bitwiseCrc16(const QByteArray &bytes)
{
    std::uint16_t crc = 0xffff;
    for (char c : bytes) {
        crc ^= std::uint16_t(std::uint8_t(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Four bytes make one frame: the same 16-bit value, low byte first, for left and right. The two
// equal channels and the smooth curve are what FLAC can shrink; up to three bytes left over at the
// end stay zero.
QByteArray sine(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i + 3 < size; i += 4) {
        const auto v = std::int16_t(8000 * std::sin(i / 40.0));
        out[i] = char(v & 0xff);
        out[i + 1] = char(v >> 8);
        out[i + 2] = char(v & 0xff);
        out[i + 3] = char(v >> 8);
    }
    return out;
}

// Counts that grow like the Fibonacci numbers make Huffman's deepest trees.
std::vector<std::uint32_t> fibonacciCounts(int codes)
{
    std::vector<std::uint32_t> counts(std::size_t(codes), 0);
    std::uint32_t a = 1, b = 1;
    // Stops at 40 symbols to keep the 32-bit counts and their total from overflowing: the first 40
    // numbers add up to 267,914,295. The remaining symbols keep a count of zero, so a 256-symbol
    // histogram also has unused codes.
    for (int k = 0; k < codes && k < 40; ++k) {
        counts[std::size_t(k)] = a;
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    return counts;
}

bool isPrefixFree(const std::vector<std::uint8_t> &lengths, const std::vector<std::uint32_t> &codes)
{
    for (std::size_t a = 0; a < lengths.size(); ++a) {
        for (std::size_t b = 0; b < lengths.size(); ++b) {
            // Symbols of length 0 have no code and are skipped, and a longer a is skipped because
            // the pair comes round again the other way.
            if (a == b || !lengths[a] || !lengths[b] || lengths[a] > lengths[b])
                continue;
            // Drops the extra low bits of the longer code and compares the rest: 1 in one bit
            // against 01 in two gives 0, no clash. Equal lengths shift by zero, so two identical
            // codes are caught too.
            if ((codes[b] >> (lengths[b] - lengths[a])) == codes[a])
                return false;
        }
    }
    return true;
}
} // namespace

Q_DECLARE_METATYPE(std::vector<std::uint8_t>)
Q_DECLARE_METATYPE(std::vector<std::uint32_t>)

class ChdCodecTest : public QObject
{
    Q_OBJECT

private slots:
    void crc16_data();
    void crc16();
    void canonicalCodes_data();
    void canonicalCodes();
    void treesRoundTrip_data();
    void treesRoundTrip();
    void everyCodecRoundTrips_data();
    void everyCodecRoundTrips();
    void shortcutsKeepTheSmallest_data();
    void shortcutsKeepTheSmallest();
    void damagedStreamsFail_data();
    void damagedStreamsFail();
    void cdParityIsTheTextbooks_data();
    void cdParityIsTheTextbooks();
};

void ChdCodecTest::crc16_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected"); // -1: the bitwise reference's
    QTest::newRow("check string") << QByteArray("123456789") << 0x29B1;
    QTest::newRow("nothing") << QByteArray() << 0xFFFF;
    // Lengths around the eight bytes taken at once.
    for (int n : {1, 7, 8, 9, 15, 16, 17, 2048, 2053})
        QTest::addRow("%d bytes", n) << randomBytes(n, quint32(n)) << -1;
}

void ChdCodecTest::crc16()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    const std::uint16_t crc = chdCrc16(bytes.constData(), std::size_t(bytes.size()));
    QCOMPARE(int(crc), expected < 0 ? int(bitwiseCrc16(bytes)) : expected);
    // Resumable: in two pieces it is the same.
    const int half = bytes.size() / 3;
    // The CRC of the first third is the start value for the rest. With one byte the first piece is
    // empty, which must leave the CRC as it was at the start.
    QCOMPARE(chdCrc16(bytes.constData() + half, std::size_t(bytes.size() - half),
                      chdCrc16(bytes.constData(), std::size_t(half))),
             crc);
}

void ChdCodecTest::canonicalCodes_data()
{
    QTest::addColumn<std::vector<std::uint8_t>>("lengths");
    QTest::addColumn<int>("maxBits");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<std::vector<std::uint32_t>>("codes"); // empty: only prefix-free
    // Codes are handed out from the longest length up: the two 2-bit symbols get 00 and 01, then
    // the next value, 2, is halved to give the 1-bit symbol the code 1.
    QTest::newRow("longest first") << std::vector<std::uint8_t>{1, 2, 2} << 8 << true
                                   << std::vector<std::uint32_t>{1, 0, 1};
    // One 1-bit code fills half of the code space and is still valid, unlike the incomplete row
    // below.
    QTest::newRow("one symbol") << std::vector<std::uint8_t>{0, 1, 0} << 8 << true
                                << std::vector<std::uint32_t>{0, 0, 0};
    QTest::newRow("no symbols") << std::vector<std::uint8_t>{0, 0} << 8 << true
                                << std::vector<std::uint32_t>();
    // Length 3 takes 000 and 001, length 2 then starts at 2 / 2 = 1 as 01, and length 1 at 2 / 2 =
    // 1 as 1.
    QTest::newRow("mixed") << std::vector<std::uint8_t>{3, 1, 3, 2} << 8 << true
                           << std::vector<std::uint32_t>{0, 1, 1, 1};
    // Three 2-bit codes fill three quarters of the code space; the overfull row below needs one
    // and a half times the space.
    QTest::newRow("incomplete") << std::vector<std::uint8_t>{2, 2, 2} << 8 << false
                                << std::vector<std::uint32_t>();
    QTest::newRow("overfull") << std::vector<std::uint8_t>{1, 1, 1} << 8 << false
                              << std::vector<std::uint32_t>();
    // These lengths fill the code space exactly, so the 9-bit codes being over the limit of 8 are
    // the sole reason to refuse them.
    QTest::newRow("too long") << std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9} << 8 << false
                              << std::vector<std::uint32_t>();
}

void ChdCodecTest::canonicalCodes()
{
    QFETCH(std::vector<std::uint8_t>, lengths);
    QFETCH(int, maxBits);
    QFETCH(bool, valid);
    QFETCH(std::vector<std::uint32_t>, codes);
    std::vector<std::uint32_t> assigned;
    QCOMPARE(chdCanonicalCodes(lengths, maxBits, &assigned), valid);
    if (!valid)
        return;
    QVERIFY(isPrefixFree(lengths, assigned));
    if (!codes.empty())
        QCOMPARE(assigned, codes);
}

void ChdCodecTest::treesRoundTrip_data()
{
    QTest::addColumn<std::vector<std::uint32_t>>("histogram");
    QTest::addColumn<int>("maxBits");
    // Left to itself, a Huffman tree for 16 Fibonacci counts is 15 levels deep, so the encoder has
    // to shorten it to fit 8 bits. The 256-symbol row does the same with 40 used symbols, 39
    // levels and a limit of 16.
    QTest::newRow("map kinds, fibonacci") << fibonacciCounts(16) << 8;
    QTest::newRow("map kinds, two") << std::vector<std::uint32_t>{900, 0, 0, 0, 0, 3, 0, 0,
                                                                  0,   0, 0, 0, 0, 0, 0, 0}
                                    << 8;
    QTest::newRow("map kinds, one") << std::vector<std::uint32_t>{0, 0, 0, 0, 12, 0, 0, 0,
                                                                  0, 0, 0, 0, 0,  0, 0, 0}
                                    << 8;
    QTest::newRow("bytes, fibonacci") << fibonacciCounts(256) << 16;
    QTest::newRow("bytes, even") << std::vector<std::uint32_t>(256, 8) << 16;
    std::vector<std::uint32_t> sparse(256, 0);
    // Seven symbols, 0 to 222 in steps of 37; the + 1 keeps symbol 0 from getting a count of zero.
    for (int k = 0; k < 256; k += 37)
        sparse[std::size_t(k)] = std::uint32_t(k + 1);
    QTest::newRow("bytes, sparse") << sparse << 16;
    std::vector<std::uint32_t> runs(256, 0);
    for (int k = 100; k < 200; ++k)
        runs[std::size_t(k)] = 5; // long runs of one length, and of none
    runs[3] = 1000;
    QTest::newRow("bytes, runs") << runs << 16;
}

void ChdCodecTest::treesRoundTrip()
{
    QFETCH(std::vector<std::uint32_t>, histogram);
    QFETCH(int, maxBits);
    const int codes = int(histogram.size());
    ChdHuffmanEncoder encoder(codes, maxBits);
    encoder.build(histogram.data());
    const std::vector<std::uint8_t> &lengths = encoder.lengths();
    for (int k = 0; k < codes; ++k) {
        QVERIFY(lengths[std::size_t(k)] <= maxBits);
        // A symbol has a code exactly when it was counted: an uncounted one must not take up code
        // space, and a counted one must be encodable, even when it is the sole symbol.
        QCOMPARE(lengths[std::size_t(k)] > 0, histogram[std::size_t(k)] > 0);
    }
    // A message of the symbols in the counts' proportions, behind its tree.
    std::vector<std::uint32_t> message;
    // At most 50 of each symbol keeps the message small while each counted symbol appears at least
    // once. The fixed shuffle seed makes the run repeatable.
    for (int k = 0; k < codes; ++k) {
        for (std::uint32_t n = 0; n < std::min<std::uint32_t>(histogram[std::size_t(k)], 50); ++n)
            message.push_back(std::uint32_t(k));
    }
    std::shuffle(message.begin(), message.end(), std::mt19937(7));
    // The same codes go out behind both tree formats, and the decoder is built from the imported
    // tree alone, so a wrong export shows up as wrong symbols.
    for (bool rle : {true, false}) {
        std::vector<std::uint8_t> bytes(65536);
        ChdBitWriter writer(bytes.data(), bytes.size());
        if (rle)
            encoder.exportTreeRle(writer);
        else
            encoder.exportTreeHuffman(writer);
        for (std::uint32_t symbol : message)
            encoder.encode(writer, symbol);
        const std::size_t length = writer.flush();
        QVERIFY(!writer.overflowed());

        // The reader gets just the flushed length, not the whole buffer, so reading past the
        // message's end is caught by overran.
        ChdBitReader reader(bytes.data(), length);
        ChdHuffmanDecoder decoder(codes, maxBits);
        QVERIFY(rle ? decoder.importTreeRle(reader) : decoder.importTreeHuffman(reader));
        for (std::uint32_t symbol : message)
            QCOMPARE(decoder.decode(reader), symbol);
        QVERIFY(!reader.overran());
    }
}

void ChdCodecTest::everyCodecRoundTrips_data()
{
    QTest::addColumn<quint32>("codec");
    QTest::addColumn<QByteArray>("hunk");
    QTest::addColumn<int>("shrinks"); // 1 must, 0 must not, -1 either
    const QList<QPair<const char *, quint32>> codecs{{"zlib", ChdCodec::kZlib},
                                                     {"lzma", ChdCodec::kLzma},
                                                     {"huff", ChdCodec::kHuff},
                                                     {"flac", ChdCodec::kFlac},
                                                     {"zstd", ChdCodec::kZstd}};
    QByteArray text;
    while (text.size() < 4096)
        text += "PSP_GAME/USRDIR/DATA.BIN and its friends; ";
    for (const auto &[name, codec] : codecs) {
        // FLAC models sound, so for text and mixed data either outcome is accepted from it; the
        // other codecs must shrink them. The sound row turns this round.
        const int general = codec == ChdCodec::kFlac ? -1 : 1;
        QTest::addRow("%s, zeros", name) << codec << QByteArray(2048, '\0') << 1;
        QTest::addRow("%s, one byte", name) << codec << QByteArray(2048, 'Z') << 1;
        QTest::addRow("%s, text", name) << codec << text.left(2048) << general;
        QTest::addRow("%s, sound", name) << codec << sine(2048) << (codec == ChdCodec::kFlac ? 1 : -1);
        // Random bytes have nothing to squeeze out, so encodeWith must report failure rather than
        // a result as large as the hunk.
        QTest::addRow("%s, noise", name) << codec << randomBytes(2048, 5) << 0;
        QTest::addRow("%s, 4 KiB text", name) << codec << text.left(4096) << general;
        QTest::addRow("%s, 64 KiB mixed", name) << codec << mixedImage(65536, 9) << general;
    }
}

void ChdCodecTest::everyCodecRoundTrips()
{
    QFETCH(quint32, codec);
    QFETCH(QByteArray, hunk);
    QFETCH(int, shrinks);
    const std::uint32_t hunkBytes = std::uint32_t(hunk.size());
    ChdHunkEncoder encoder;
    std::string error;
    QVERIFY2(encoder.init({codec}, hunkBytes, &error), error.c_str());
    std::vector<std::uint8_t> stored(hunkBytes);
    std::size_t length = 0;
    const auto *in = reinterpret_cast<const std::uint8_t *>(hunk.constData());
    const bool encoded = encoder.encodeWith(codec, in, stored.data(), &length);
    if (shrinks >= 0)
        QCOMPARE(encoded, shrinks == 1);
    // A codec that does not shrink the hunk leaves nothing to decode, so the round trip ends here.
    if (!encoded)
        return;
    QVERIFY(length < hunkBytes);

    ChdHunkDecoder decoder;
    // The decoder takes four codec slots; the tested codec sits in slot 0, the slot that decode is
    // told to use, and 0 marks the others as unused.
    QVERIFY2(decoder.init({codec, 0, 0, 0}, hunkBytes, &error), error.c_str());
    // Filled with 0x55 so that a decoder that writes nothing cannot pass, not even for the hunk of
    // zeros.
    QByteArray back(hunk.size(), '\x55');
    QVERIFY(decoder.decode(0, stored.data(), length, reinterpret_cast<std::uint8_t *>(back.data())));
    QCOMPARE(back, hunk);
}

void ChdCodecTest::shortcutsKeepTheSmallest_data()
{
    QTest::addColumn<QByteArray>("hunk");
    QTest::addColumn<quint32>("winner"); // 0: stored as it is
    // Bytes of a skewed distribution without repeats: entropy coding alone wins.
    QByteArray skewed(2048, '\0');
    std::mt19937 random(5);
    // Small values are far more frequent: the mean is (1 - 0.08) / 0.08 = 11.5, and the rare
    // values above 255 are capped to fit a byte.
    std::geometric_distribution<int> geometric(0.08);
    for (char &c : skewed)
        c = char(std::min(geometric(random), 255));
    QByteArray text;
    while (text.size() < 2048)
        text += "UMD_DATA.BIN PSP_GAME/SYSDIR/EBOOT.BIN PARAM.SFO ICON0.PNG ";
    QTest::newRow("one value") << QByteArray(2048, char(0x5A)) << quint32(ChdCodec::kFlac);
    QTest::newRow("sound") << sine(2048) << quint32(ChdCodec::kFlac);
    // Two tones: FLAC's predictors find them where a plain difference does not.
    QByteArray tones(2048, '\0');
    for (int k = 0; k + 3 < tones.size(); k += 4) {
        const auto v = std::int16_t(6000 * std::sin(k / 37.0) + 2000 * std::sin(k / 11.0));
        tones[k] = tones[k + 2] = char(v & 0xff);
        tones[k + 1] = tones[k + 3] = char(v >> 8);
    }
    QTest::newRow("two tones") << tones << quint32(ChdCodec::kFlac);
    QTest::newRow("text") << text.left(2048) << quint32(ChdCodec::kLzma);
    QTest::newRow("skewed bytes") << skewed << quint32(ChdCodec::kHuff);
    QTest::newRow("noise") << randomBytes(2048, 8) << quint32(0);
}

void ChdCodecTest::shortcutsKeepTheSmallest()
{
    QFETCH(QByteArray, hunk);
    QFETCH(quint32, winner);
    // The slot numbers returned by the encoder index this list, so its order matters to the last
    // comparison.
    const std::vector<std::uint32_t> codecs{ChdCodec::kLzma, ChdCodec::kZlib, ChdCodec::kHuff,
                                            ChdCodec::kFlac};
    ChdHunkEncoder encoder;
    std::string error;
    QVERIFY(encoder.init(codecs, 2048, &error));
    const auto *in = reinterpret_cast<const std::uint8_t *>(hunk.constData());
    std::vector<std::uint8_t> quick(2048), all(2048);
    std::size_t quickLength = 0, allLength = 0;
    // The result of encode is held against that of encodeTryingAll: same length and same slot, so
    // a quicker choice may not cost any bytes.
    const int quickSlot = encoder.encode(in, quick.data(), &quickLength);
    const int allSlot = encoder.encodeTryingAll(in, all.data(), &allLength);
    QCOMPARE(quickLength, allLength);
    QCOMPARE(quickSlot, allSlot);
    // A negative slot means no codec won and the hunk is stored as it is, which the table writes
    // as 0.
    QCOMPARE(quickSlot < 0 ? 0u : codecs[std::size_t(quickSlot)], winner);
}

void ChdCodecTest::damagedStreamsFail_data()
{
    QTest::addColumn<quint32>("codec");
    QTest::addColumn<QString>("damage");
    for (quint32 codec :
         {ChdCodec::kZlib, ChdCodec::kLzma, ChdCodec::kHuff, ChdCodec::kFlac, ChdCodec::kZstd}) {
        const QByteArray name = QByteArray::fromStdString(chdTagText(codec));
        QTest::addRow("%s cut short", name.constData()) << codec << "cut";
        QTest::addRow("%s empty", name.constData()) << codec << "empty";
        // Garbage may make a valid Huffman tree; the other codecs check their streams.
        if (codec != ChdCodec::kHuff)
            QTest::addRow("%s with garbage", name.constData()) << codec << "garbage";
    }
}

void ChdCodecTest::damagedStreamsFail()
{
    QFETCH(quint32, codec);
    QFETCH(QString, damage);
    QByteArray hunk = mixedImage(2048, 77);
    hunk.replace(0, 1000, sine(1000)); // something flac shrinks too
    ChdHunkEncoder encoder;
    std::string error;
    QVERIFY(encoder.init({codec}, 2048, &error));
    std::vector<std::uint8_t> stored(2048);
    std::size_t length = 0;
    QVERIFY(encoder.encodeWith(codec, reinterpret_cast<const std::uint8_t *>(hunk.constData()), stored.data(),
                               &length));
    // Cutting and emptying change just the length handed to the decoder; garbage keeps the length
    // and overwrites the bytes.
    if (damage == QLatin1String("cut"))
        length /= 2;
    else if (damage == QLatin1String("empty"))
        length = 0;
    else
        std::fill(stored.begin(), stored.end(), std::uint8_t(0xA5));
    ChdHunkDecoder decoder;
    QVERIFY(decoder.init({codec, 0, 0, 0}, 2048, &error));
    std::vector<std::uint8_t> out(2048);
    QVERIFY(!decoder.decode(0, stored.data(), length, out.data()));
}

void ChdCodecTest::cdParityIsTheTextbooks_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u}) {
        QTest::addRow("mode 1, %u", seed) << 1 << seed;
        QTest::addRow("mode 2, %u", seed) << 2 << seed;
    }
}

void ChdCodecTest::cdParityIsTheTextbooks()
{
    QFETCH(int, mode);
    QFETCH(quint32, seed);
    // One sector whose parity comes from textbookCdEcc, a separate calculation, so agreement is
    // more than the product code matching itself.
    const QByteArray track = rawCdTrack(randomBytes(2048, seed), mode);
    QByteArray sector = track;
    auto *bytes = reinterpret_cast<std::uint8_t *>(sector.data());
    QVERIFY(cdSectorEccMatches(bytes));
    // The parity areas blanked and made again.
    std::fill(bytes + 2076, bytes + 2352, 0);
    // 276 bytes are remade: 172 of P parity from 2076 and 104 of Q up to 2352. Comparing the whole
    // sector also shows that nothing else was changed.
    cdSectorEccGenerate(bytes);
    QCOMPARE(sector, track);
    // A mode 2 header is not covered; a mode 1 header and the data are.
    sector[13] = char(sector[13] ^ 0x10);
    // Byte 13 is the header's seconds, so its change breaks the parity in mode 1 and goes
    // unnoticed in mode 2.
    QCOMPARE(cdSectorEccMatches(bytes), mode == 2);
    sector = track;
    // Byte 500 lies in the user data of both modes, so one flipped bit must be noticed in each.
    sector[500] = char(sector[500] ^ 1);
    QVERIFY(!cdSectorEccMatches(reinterpret_cast<const std::uint8_t *>(sector.constData())));
}

int runChdCodecTests(int argc, char **argv)
{
    ChdCodecTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chdcodecs.moc"
