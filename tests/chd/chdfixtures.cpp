/*
 * Makes the inputs that the CHD tests feed to chdman and to the code under test, and wraps the
 * chdman command line that judges the results. Each chdman call that runs the program goes through
 * runChdman, which blocks until it ends and merges its output streams into one text. Raw CD tracks
 * are laid out sector by sector: sync, header and data first, then the EDC, then the P and Q
 * parity, which covers the EDC too. The parity comes from slow field arithmetic without tables or
 * shared state.
 */
#include "chdfixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zlib.h>

namespace
{
// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, multiplied the long way.
std::uint8_t gfMultiply(std::uint8_t a, std::uint8_t b)
{
    unsigned product = 0, x = a;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & (1u << bit))
            product ^= x;
        // x is a times 2^bit, kept below 256: a bit that reaches 0x100 is cleared by the XOR with
        // 0x11d, so 0x80 doubled becomes 0x1d.
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11d;
    }
    return std::uint8_t(product);
}

std::uint8_t gfPower(int exponent)
{
    std::uint8_t value = 1;
    for (int k = 0; k < exponent; ++k)
        value = gfMultiply(value, 2);
    return value;
}

std::uint8_t gfInverse(std::uint8_t a)
{
    // Tries each nonzero b until the product is 1; for 3 the search stops at 0xf4. Zero has no
    // inverse and falls through to the final return.
    for (unsigned b = 1; b < 256; ++b) {
        if (gfMultiply(a, std::uint8_t(b)) == 1)
            return std::uint8_t(b);
    }
    return 0;
}

// Two parity bytes that make `values` (the last two left open) sum to zero
// plainly and weighted by alpha^(n-1-i).
void solveParity(std::uint8_t *values[], int n)
{
    std::uint8_t plain = 0, weighted = 0;
    for (int i = 0; i < n - 2; ++i) {
        plain ^= *values[i];
        weighted ^= gfMultiply(gfPower(n - 1 - i), *values[i]);
    }
    // p (weight alpha) + q (weight 1) = plain; alpha p + q = weighted.
    constexpr std::uint8_t kAlphaPlusOne = 0x02 ^ 0x01; // addition in GF(2^8) is XOR
    // XORing the two equations removes q and leaves (alpha + 1) p = plain ^ weighted, so p is that
    // sum times the inverse of 3; q then follows from the plain equation.
    const std::uint8_t p = gfMultiply(plain ^ weighted, gfInverse(kAlphaPlusOne));
    *values[n - 2] = p;
    *values[n - 1] = plain ^ p;
}

std::uint8_t bcd(int value)
{
    // Tens go in the high four bits and units in the low four, so 74 becomes 0x74; this holds for
    // 0 to 99.
    return std::uint8_t((value / 10) << 4 | value % 10);
}

// The EDC: a CRC-32 of polynomial 0x8001801B, reflected, from zero.
quint32 edc(const std::uint8_t *data, int length)
{
    quint32 crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}
} // namespace

QString chdmanProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("chdman"));
}

bool runChdman(const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(chdmanProgram(), arguments);
    // The wait is capped at 300000 ms, five minutes. A program that cannot be started also makes
    // this false, so a missing chdman counts as a failed run.
    const bool finished = process.waitForFinished(300000);
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString chdmanDataSha1(const QString &chd)
{
    QString output;
    if (!runChdman({QStringLiteral("info"), QStringLiteral("-i"), chd}, &output))
        return QString();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Data SHA1:\\s+([0-9a-f]{40})")).match(output);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

quint32 crc32Of(const QByteArray &bytes)
{
    return quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), size_t(bytes.size())));
}

bool chdmanDvd(const QString &iso, const QString &chd, const QString &codecs, int hunkBytes, QString *output)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("raw.chd"));
    const QString nul = dir.filePath(QStringLiteral("nul.bin"));
    QFile one(nul);
    if (!one.open(QIODevice::WriteOnly) || one.write(QByteArray(1, '\0')) != 1)
        return false;
    one.close();
    QStringList copy{QStringLiteral("copy"),
                     QStringLiteral("-i"),
                     raw,
                     QStringLiteral("-o"),
                     chd,
                     QStringLiteral("-f"),
                     QStringLiteral("-hs"),
                     QString::number(hunkBytes)};
    if (!codecs.isEmpty())
        copy << QStringLiteral("-c") << codecs;
    // The && chain stops at the first failing step, and each run overwrites output, so it holds
    // the text of the last step that ran. The raw file vanishes with dir on return.
    return runChdman({QStringLiteral("createraw"), QStringLiteral("-i"), iso, QStringLiteral("-o"), raw,
                      QStringLiteral("-c"), QStringLiteral("none"), QStringLiteral("-hs"),
                      QStringLiteral("2048"), QStringLiteral("-us"), QStringLiteral("2048"),
                      QStringLiteral("-f")},
                     output) &&
           runChdman({QStringLiteral("addmeta"), QStringLiteral("-i"), raw, QStringLiteral("-t"),
                      QStringLiteral("DVD "), QStringLiteral("-vf"), nul},
                     output) &&
           runChdman(copy, output);
}

QByteArray rawCdTrack(const QByteArray &iso, int mode)
{
    const int sectors = iso.size() / 2048;
    QByteArray track(sectors * 2352, '\0');
    for (int s = 0; s < sectors; ++s) {
        auto *sector = reinterpret_cast<std::uint8_t *>(track.data() + s * 2352);
        sector[0] = 0;
        std::fill(sector + 1, sector + 11, 0xff);
        sector[11] = 0;
        // The first 150 addresses, two seconds at 75 sectors each, come before the data, so sector
        // 0 is stamped 00:02:00.
        const int address = s + 150;
        sector[12] = bcd(address / (60 * 75));
        sector[13] = bcd(address / 75 % 60);
        sector[14] = bcd(address % 75);
        sector[15] = std::uint8_t(mode);
        if (mode == 1) {
            std::memcpy(sector + 16, iso.constData() + s * 2048, 2048);
            // Mode 1's EDC covers the 2064 bytes of sync, header and data and is stored low byte
            // first at 2064; bytes 2068 to 2075 keep the zeros the track was filled with.
            const quint32 check = edc(sector, 2064);
            for (int k = 0; k < 4; ++k)
                sector[2064 + k] = std::uint8_t(check >> (8 * k));
        } else {
            // Form 1 subheader, twice: file, channel, submode (data), coding.
            const std::uint8_t subheader[4] = {0, 0, 0x08, 0};
            std::memcpy(sector + 16, subheader, 4);
            std::memcpy(sector + 20, subheader, 4);
            std::memcpy(sector + 24, iso.constData() + s * 2048, 2048);
            // Here the EDC skips sync and header: it covers 8 bytes of subheader and 2048 of data,
            // ending at 2072, where it is stored.
            const quint32 check = edc(sector + 16, 2056);
            for (int k = 0; k < 4; ++k)
                sector[2072 + k] = std::uint8_t(check >> (8 * k));
        }
        // Last, because the parity also covers the EDC, and after byte 15 is set, because the mode
        // decides how the header counts.
        textbookCdEcc(sector);
    }
    return track;
}

void textbookCdEcc(std::uint8_t *sector)
{
    // The parity covers the header onwards as 16-bit words, each byte of a word in
    // its own plane; a mode 2 header counts as zeros.
    std::uint8_t header[4];
    std::memcpy(header, sector + 12, 4);
    if (sector[15] == 2)
        std::memset(sector + 12, 0, 4);
    const auto byteOf = [sector](int word, int plane) { return sector + 12 + 2 * word + plane; };
    for (int plane = 0; plane < 2; ++plane) {
        // P: 43 columns of 24 words, parity words 24 and 25 of each.
        for (int column = 0; column < 43; ++column) {
            std::uint8_t *values[26];
            for (int i = 0; i < 26; ++i)
                values[i] = byteOf(43 * i + column, plane);
            // P has to be finished before Q in each plane: the Q diagonals run over all 1118
            // words, including the P parity at 1032 to 1117.
            solveParity(values, 26);
        }
        // Q: 26 diagonals of 43 words over the 1118 words up to the P parity,
        // parity words at 1118 and 1144.
        for (int diagonal = 0; diagonal < 26; ++diagonal) {
            std::uint8_t *values[45];
            // Each step moves one row of 43 words down and one column right, wrapping at 26 * 43 =
            // 1118; diagonal 1 starts at word 43 and goes on at 87.
            for (int i = 0; i < 43; ++i)
                values[i] = byteOf((44 * i + 43 * diagonal) % 1118, plane);
            values[43] = byteOf(1118 + diagonal, plane);
            values[44] = byteOf(1144 + diagonal, plane);
            solveParity(values, 45);
        }
    }
    std::memcpy(sector + 12, header, 4);
}

QByteArray cueSheet(const QStringList &files, const QStringList &types)
{
    QByteArray cue;
    for (int k = 0; k < files.size(); ++k) {
        // The name is written without its folder, so the sheet must lie beside the files it names.
        cue += "FILE \"" + QFileInfo(files[k]).fileName().toUtf8() + "\" BINARY\n";
        cue += QStringLiteral("  TRACK %1 %2\n").arg(k + 1, 2, 10, QLatin1Char('0')).arg(types[k]).toUtf8();
        cue += "    INDEX 01 00:00:00\n";
    }
    return cue;
}
