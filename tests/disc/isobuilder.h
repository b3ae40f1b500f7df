#pragma once

// Lays out small ISO 9660 images for the tests: the system area, a primary
// volume descriptor, a terminator, the directories and then the files, each
// starting a sector. Where every record landed is kept, so a test can forge
// one field of one record.

#include <QByteArray>
#include <QHash>

#include <vector>

struct IsoImage {
    QByteArray bytes;
    // Byte offset of the directory record of each added path ("PSP_GAME",
    // "PSP_GAME/PARAM.SFO;1"); "" is the root record in the volume descriptor.
    QHash<QByteArray, int> recordAt;
    QHash<QByteArray, quint32> sectorOf;

    // Both halves of a both-endian 32-bit record field (2: extent, 10: size).
    void setRecordField(const QByteArray &path, int field, quint32 value);
    quint32 recordField(const QByteArray &path, int field) const;
};

class IsoBuilder
{
public:
    // Names are stored as given, so a test chooses whether ";1" is on disc.
    // Missing parent directories are made.
    void addFile(const QByteArray &path, const QByteArray &data);
    void addDirectory(const QByteArray &path);
    IsoImage build() const;

private:
    struct Node {
        QByteArray name;
        bool directory = true;
        QByteArray data;
        std::vector<Node> children;
    };
    Node *nodeAt(const QByteArray &path, bool lastIsDirectory);

    Node m_root;
};
