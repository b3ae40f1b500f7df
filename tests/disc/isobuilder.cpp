#include "isobuilder.h"

#include <QList>
#include <QtEndian>

namespace
{
constexpr int kSector = 2048;

void putBoth32(QByteArray &out, int at, quint32 value)
{
    qToLittleEndian(value, out.data() + at);
    qToBigEndian(value, out.data() + at + 4);
}

void putBoth16(QByteArray &out, int at, quint16 value)
{
    qToLittleEndian(value, out.data() + at);
    qToBigEndian(value, out.data() + at + 2);
}

QByteArray record(const QByteArray &name, quint32 sector, quint32 size, bool directory)
{
    const int length = (33 + int(name.size()) + 1) & ~1;
    QByteArray r(length, '\0');
    r[0] = char(length);
    putBoth32(r, 2, sector);
    putBoth32(r, 10, size);
    r[25] = char(directory ? 0x02 : 0x00);
    putBoth16(r, 28, 1);
    r[32] = char(name.size());
    r.replace(33, int(name.size()), name);
    return r;
}

int sectorsFor(qsizetype bytes)
{
    return int((bytes + kSector - 1) / kSector);
}

QByteArray joined(const QByteArray &parent, const QByteArray &name)
{
    return parent.isEmpty() ? name : parent + '/' + name;
}
} // namespace

IsoBuilder::Node *IsoBuilder::nodeAt(const QByteArray &path, bool lastIsDirectory)
{
    Node *node = &m_root;
    const QList<QByteArray> names = path.split('/');
    for (int k = 0; k < names.size(); ++k) {
        const bool directory = k + 1 < names.size() || lastIsDirectory;
        Node *next = nullptr;
        for (Node &child : node->children) {
            if (child.name == names[k])
                next = &child;
        }
        if (!next) {
            node->children.push_back(Node{names[k], directory, QByteArray(), {}});
            next = &node->children.back();
        }
        node = next;
    }
    return node;
}

void IsoBuilder::addFile(const QByteArray &path, const QByteArray &data)
{
    nodeAt(path, false)->data = data;
}

void IsoBuilder::addDirectory(const QByteArray &path)
{
    nodeAt(path, true);
}

IsoImage IsoBuilder::build() const
{
    struct Placed {
        const Node *node;
        QByteArray path;
        int parent; // index in `directories`
        quint32 sector = 0;
        quint32 size = 0;
    };
    std::vector<Placed> directories{{&m_root, QByteArray(), 0}};
    for (std::size_t k = 0; k < directories.size(); ++k) {
        for (const Node &child : directories[k].node->children) {
            if (child.directory)
                directories.push_back({&child, joined(directories[k].path, child.name), int(k)});
        }
    }
    // Records never cross a sector, so each directory's size follows its names.
    const auto recordsOf = [](const Node &directory) {
        std::vector<int> lengths{34, 34};
        for (const Node &child : directory.children)
            lengths.push_back(int(record(child.name, 0, 0, false).size()));
        return lengths;
    };
    quint32 next = 18;
    for (Placed &d : directories) {
        int sectors = 1, used = 0;
        for (int length : recordsOf(*d.node)) {
            if (used + length > kSector) {
                ++sectors;
                used = 0;
            }
            used += length;
        }
        d.sector = next;
        d.size = quint32(sectors * kSector);
        next += quint32(sectors);
    }
    QHash<QByteArray, QPair<quint32, quint32>> where;
    for (const Placed &d : directories)
        where.insert(d.path, {d.sector, d.size});
    std::vector<Placed> files;
    for (const Placed &d : directories) {
        for (const Node &child : d.node->children) {
            if (child.directory)
                continue;
            const QByteArray path = joined(d.path, child.name);
            where.insert(path, {next, quint32(child.data.size())});
            files.push_back({&child, path, 0, next, quint32(child.data.size())});
            next += quint32(sectorsFor(child.data.size()));
        }
    }

    IsoImage image;
    image.bytes = QByteArray(int(next) * kSector, '\0');
    QByteArray &out = image.bytes;
    const int pvd = 16 * kSector;
    out[pvd] = 1;
    out.replace(pvd + 1, 5, "CD001");
    out[pvd + 6] = 1;
    putBoth32(out, pvd + 80, next);
    putBoth16(out, pvd + 120, 1);
    putBoth16(out, pvd + 124, 1);
    putBoth16(out, pvd + 128, quint16(kSector));
    out.replace(pvd + 156, 34, record(QByteArray(1, '\0'), directories[0].sector, directories[0].size, true));
    out[pvd + 881] = 1;
    const int terminator = 17 * kSector;
    out[terminator] = char(255);
    out.replace(terminator + 1, 5, "CD001");
    out[terminator + 6] = 1;
    image.recordAt.insert(QByteArray(), pvd + 156);
    image.sectorOf.insert(QByteArray(), directories[0].sector);

    for (const Placed &d : directories) {
        const Placed &parent = directories[std::size_t(d.parent)];
        std::vector<QPair<QByteArray, QByteArray>> records{
            {QByteArray(), record(QByteArray(1, '\0'), d.sector, d.size, true)},
            {QByteArray(), record(QByteArray(1, '\1'), parent.sector, parent.size, true)}};
        for (const Node &child : d.node->children) {
            const QByteArray path = joined(d.path, child.name);
            records.push_back(
                {path, record(child.name, where[path].first, where[path].second, child.directory)});
        }
        int at = int(d.sector) * kSector;
        for (const auto &[path, bytes] : records) {
            if (at % kSector + bytes.size() > kSector)
                at += kSector - at % kSector;
            out.replace(at, int(bytes.size()), bytes);
            if (!path.isEmpty()) {
                image.recordAt.insert(path, at);
                image.sectorOf.insert(path, where[path].first);
            }
            at += int(bytes.size());
        }
    }
    for (const Placed &f : files)
        out.replace(int(f.sector) * kSector, int(f.node->data.size()), f.node->data);
    return image;
}

void IsoImage::setRecordField(const QByteArray &path, int field, quint32 value)
{
    putBoth32(bytes, recordAt.value(path) + field, value);
}

quint32 IsoImage::recordField(const QByteArray &path, int field) const
{
    return qFromLittleEndian<quint32>(bytes.constData() + recordAt.value(path) + field);
}
