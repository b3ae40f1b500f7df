#pragma once

// chdman (Debian's mame-tools 0.251) as an outside judge of the CHD code, and
// the raw CD sectors and cue sheets chdman takes, their parity worked out the
// textbook way (apart from the product's own code).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// The chdman on the PATH, or empty.
QString chdmanProgram();
// Runs chdman and waits; false (with its output) when it fails.
bool runChdman(const QStringList &arguments, QString *output = nullptr);
// The "Data SHA1" line of `chdman info`, or empty.
QString chdmanDataSha1(const QString &chd);

#define SKIP_WITHOUT_CHDMAN()                                                                                \
    do {                                                                                                     \
        if (chdmanProgram().isEmpty())                                                                       \
            QSKIP("chdman is not installed (Debian's mame-tools); it judges the CHD files here");            \
    } while (0)

QString sha1Hex(const QByteArray &bytes);
quint32 crc32Of(const QByteArray &bytes);

// A DVD-style CHD as chdman 0.251 makes one (it has no createdvd): an
// uncompressed raw CHD of 2048-byte hunks and units, the "DVD " metadata of one
// NUL byte (which it cannot add to a compressed file), then a copy with
// `codecs` ("" keeps chdman's default) and `hunkBytes`.
bool chdmanDvd(const QString &iso, const QString &chd, const QString &codecs, int hunkBytes,
               QString *output = nullptr);

// The raw 2352-byte sectors of a CD data track holding `iso`'s 2048-byte
// sectors: mode 1 (sync, header, data, EDC, zeros, ECC) or mode 2 form 1
// (sync, header, subheader, data, EDC, ECC).
QByteArray rawCdTrack(const QByteArray &iso, int mode);
// P and Q parity of a raw sector from their definition as checks over
// GF(2^8): each vector sums to zero, plain and weighted by powers of alpha.
void textbookCdEcc(std::uint8_t *sector);
// A cue sheet naming one binary file per track ("MODE1/2352", "AUDIO", ...).
QByteArray cueSheet(const QStringList &files, const QStringList &types);
