#pragma once

#include "core/device/pspdevice.h"

#include <QList>
#include <QString>
#include <QStringList>

// What sending images to a device would do, worked out before anything is
// written: each image's name and format there, its size, and what does not go
// and why. Only what the plan lets go is ever started.
namespace Device
{

// The formats the PSP's firmware reads from its ISO folder; Keep sends an ISO,
// CSO or ZSO as it is and a 7SO or CHD (which it cannot read) as a CSO.
enum class SendFormat { Keep, Iso, Cso, Zso };

// "iso", "cso", "zso" (and "keep"); false for anything else.
bool parseSendFormat(const QString &text, SendFormat *format);
QString sendFormatName(SendFormat format); // "ISO", "CSO", "ZSO", "as it is"

constexpr int kDefaultCsoLevel = 9;
// The level a format is written with unless told: CSO 9, ZSO its stronger (LZ4HC).
int defaultLevel(SendFormat format);
// The strongest level of a format (0 for ISO, which has none).
int highestLevel(SendFormat format);
// Whether a format is written at `level`; ISO takes any (it has none).
bool isSendLevel(SendFormat format, int level);

struct SendOptions {
    SendFormat as = SendFormat::Keep;
    int level = -1;      // CSO: 0-13; ZSO: 0 (fast) or 1 (high); -1: the format's default
    bool verify = false; // read the written file back before it takes its name
    int threads = 0;     // <= 0: every core
};

struct SendItem {
    QString source;
    QString sourceFormat;            // "ISO", "CSO", ...; empty when it cannot be read
    SendFormat as = SendFormat::Iso; // what it becomes on the device
    bool asIs = false;               // copied byte for byte
    QString name;                    // on the device: valid for FAT32, clashing with nothing there
    QString target;                  // the device's ISO folder and the name
    QString renamed;                 // why the name is not the source's (empty: it is)
    qint64 bytes = 0;                // the file it becomes; for a conversion an estimate
    bool estimated = false;
    qint64 room = 0; // free space the writing needs at its turn (a conversion's worst case)
    QString refused; // why it does not go; empty when it goes

    bool goes() const { return refused.isEmpty(); }
};

struct SendPlan {
    PspDevice device;
    qint64 freeBefore = -1; // -1: the device does not say
    qint64 freeAfter = -1;
    QList<SendItem> items;

    int going() const;
    qint64 bytesGoing() const;
};

// Images already sent or present are not touched: a name that clashes with a
// file there (in any letter case) gets a number.
SendPlan planSend(const PspDevice &device, const QStringList &files, const SendOptions &options);

// The plan as lines for a person: one per image, then the space before and after.
QStringList describePlan(const SendPlan &plan);

} // namespace Device
