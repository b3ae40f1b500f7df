#pragma once

// What a disc image says about itself: its ID, title, firmware and pictures,
// read from its own file system (through the container reader for a CSO, ZSO,
// 7SO or CHD: only the sectors needed are restored). Everything here comes from an
// untrusted file: the texts are cleaned, and nothing of it may name a path.

#include "core/containers/chdreader.h"

#include <QByteArray>
#include <QString>

struct DiscIdentity {
    QString discId;        // "ULES00644": UMD_DATA.BIN, else PARAM.SFO's DISC_ID
    QString title;         // PARAM.SFO's TITLE
    QString firmware;      // PARAM.SFO's PSP_SYSTEM_VER ("6.20")
    QByteArray icon0;      // PSP_GAME/ICON0.PNG, as stored
    QByteArray pic1;       // PSP_GAME/PIC1.PNG
    qint64 imageSize = -1; // bytes of the plain image (restored, for a container)
    // Why the file system or one of its files could not be read; what was read is kept.
    QString problem;
    // False for a file without an ISO 9660 file system (or one that could not be opened).
    bool fileSystem = false;
};

// Reads `path` as the container its signature says (CSO, ZSO, 7SO, CHD), or
// as a plain image. A child CHD reads its parent through `chdParent`.
DiscIdentity readDiscIdentity(const QString &path, const ChdParentResolver &chdParent = ChdParentResolver());

// The pieces, for the tests and the fuzzer: a PARAM.SFO's disc ID (four
// letters and digits, dashes removed; empty when it is not one), and a text
// without control or format characters (PlainText::line: line breaks become
// spaces), trimmed and cut to `maxLength`.
QString cleanDiscId(const QString &text);
QString cleanDiscText(const QString &text, int maxLength);
