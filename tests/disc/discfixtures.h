#pragma once

// Containers made in memory by the program's own writer, and a source that
// records what is read from it.

#include "core/containers/bytestreams.h"
#include "core/containers/containerwriter.h"

#include <QByteArray>
#include <QtTest>

#include <cstring>
#include <utility>
#include <vector>

class VectorSink : public ByteSink
{
public:
    bool write(const void *data, std::size_t length, std::string *) override
    {
        const auto *p = static_cast<const char *>(data);
        bytes.append(p, qsizetype(length));
        return true;
    }
    bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *) override
    {
        if (offset + length > std::uint64_t(bytes.size()))
            bytes.resize(qsizetype(offset + length));
        std::memcpy(bytes.data() + offset, data, length);
        return true;
    }
    QByteArray bytes;
};

inline QByteArray encodeContainer(const QByteArray &iso, ContainerFormat format, quint32 level = 9)
{
    MemorySource source(iso.constData(), std::size_t(iso.size()));
    VectorSink sink;
    std::string error;
    if (!encodeImage(source, format, level, sink, 1, ProgressFn(), &error))
        qFatal("cannot encode a test container: %s", error.c_str());
    return sink.bytes;
}

// Passes reads on and keeps (offset, length) of each.
class CountingSource : public ByteSource
{
public:
    explicit CountingSource(ByteSource &inner)
        : m_inner(inner)
    {
    }
    std::int64_t size() const override { return m_inner.size(); }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override
    {
        reads.push_back({offset, length});
        return m_inner.readAt(offset, buffer, length, error);
    }
    std::uint64_t bytesRead() const
    {
        std::uint64_t total = 0;
        for (const auto &read : reads)
            total += read.second;
        return total;
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;

private:
    ByteSource &m_inner;
};
