// The overlapped conversions: reading runs ahead of compressing and decoding,
// writing behind them, and a failure or cancel anywhere stops all of it with
// its reason and leaves nothing behind.
#include "imagefixtures.h"

#include "core/containers/bytestreams.h"
#include "core/containers/chdformat.h"
#include "core/containers/chdwriter.h"
#include "core/containers/containerreader.h"
#include "core/containers/containerwriter.h"
#include "core/containers/imageconverter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

Q_DECLARE_METATYPE(ContainerFormat)

namespace
{
// Batches are 4 MiB: an image of several of them.
constexpr int kImageBytes = 13 << 20;
constexpr std::uint64_t kBatchBytes = 4u << 20;

// What the source was asked for and what the sink was given, shared by both.
struct Traffic {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t furthestRead = 0; // end of the furthest read so far
    int writes = 0;
    int writesAfterFailure = 0; // of the sink
    bool failed = false;
};

// The image in memory; fails (or sets a cancel flag) on the first read that
// reaches `failAt`.
class WatchedSource : public ByteSource
{
public:
    WatchedSource(const QByteArray &bytes, Traffic &traffic)
        : m_memory(bytes.constData(), std::size_t(bytes.size()))
        , m_traffic(traffic)
    {
    }
    std::uint64_t failAt = ~std::uint64_t(0);
    CancelFlag *cancelAt = nullptr; // set instead of failing
    std::int64_t size() const override { return m_memory.size(); }
    bool readAt(std::uint64_t offset, void *buffer, std::size_t length, std::string *error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_traffic.mutex);
            m_traffic.furthestRead = std::max(m_traffic.furthestRead, offset + length);
            if (offset + length > failAt) {
                if (cancelAt) {
                    *cancelAt = true;
                } else {
                    *error = "input/output error";
                    return false;
                }
            }
        }
        m_traffic.changed.notify_all();
        return m_memory.readAt(offset, buffer, length, error);
    }

private:
    MemorySource m_memory;
    Traffic &m_traffic;
};

// Keeps what is written; its first write of at least `holdBytes` waits until the
// source has been asked for bytes past `readAheadTo` (or gives up after a
// while, so that a conversion that does not read ahead fails the test rather
// than hanging it). Fails from write number `failFrom` on.
class WatchedSink : public ByteSink
{
public:
    explicit WatchedSink(Traffic &traffic)
        : m_traffic(traffic)
    {
    }
    std::uint64_t readAheadTo = 0;
    std::size_t holdBytes = ~std::size_t(0);
    int failFrom = 1 << 30;
    bool sawReadAhead = false;
    QByteArray bytes;

    bool write(const void *data, std::size_t length, std::string *error) override
    {
        std::unique_lock<std::mutex> lock(m_traffic.mutex);
        if (m_traffic.failed)
            ++m_traffic.writesAfterFailure;
        if (++m_traffic.writes >= failFrom) {
            m_traffic.failed = true;
            *error = "no space left on device";
            return false;
        }
        if (length >= holdBytes && !m_held) {
            m_held = true;
            sawReadAhead = m_traffic.changed.wait_for(lock, std::chrono::seconds(20), [this] {
                return m_traffic.furthestRead > readAheadTo;
            });
        }
        bytes.append(static_cast<const char *>(data), qsizetype(length));
        return true;
    }
    bool writeAt(std::uint64_t offset, const void *data, std::size_t length, std::string *) override
    {
        std::lock_guard<std::mutex> lock(m_traffic.mutex);
        bytes.replace(qsizetype(offset), qsizetype(length), static_cast<const char *>(data), qsizetype(length));
        return true;
    }

private:
    Traffic &m_traffic;
    bool m_held = false;
};

// Compressible, quick to compress at the levels used here, no two hunks alike.
QByteArray pipelineImage()
{
    QByteArray image = mixedImage(kImageBytes, 21);
    for (int at = 0; at + 8 <= image.size(); at += 2048)
        std::memcpy(image.data() + at, &at, sizeof at);
    return image;
}

bool encode(ContainerFormat format, ByteSource &source, ByteSink &sink, int threads, const CancelFlag *cancel,
            std::string *error)
{
    if (format == ContainerFormat::Chd) {
        ChdWriteSettings settings;
        settings.codecs = {ChdCodec::kZlib};
        settings.threads = threads;
        settings.cancel = cancel;
        return encodeChd(source, settings, sink, error);
    }
    EncodeSettings settings;
    settings.format = format;
    settings.level = format == ContainerFormat::Cso ? 1 : 0;
    settings.threads = threads;
    settings.cancel = cancel;
    return encodeImage(source, settings, sink, error);
}

void addFormats()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::newRow("CSO") << ContainerFormat::Cso;
    QTest::newRow("ZSO") << ContainerFormat::Zso;
    QTest::newRow("7SO") << ContainerFormat::SevenSo;
    QTest::newRow("CHD") << ContainerFormat::Chd;
}
} // namespace

class PipelineTest : public QObject
{
    Q_OBJECT

private slots:
    void compressionReadsAhead_data() { addFormats(); }
    void compressionReadsAhead();
    void restoreReadsAhead_data();
    void restoreReadsAhead();
    void failureStopsEveryStage_data();
    void failureStopsEveryStage();
    void restoreStopsAtFailure_data();
    void restoreStopsAtFailure();
    void cancelledFileConversionLeavesNothing_data();
    void cancelledFileConversionLeavesNothing();

private:
    QTemporaryDir m_dir;
};

// The first batch's output is held at the sink until the second batch has been
// read: done one after the other, that read would never come.
void PipelineTest::compressionReadsAhead()
{
    QFETCH(ContainerFormat, format);
    const QByteArray image = pipelineImage();
    Traffic traffic;
    WatchedSource source(image, traffic);
    WatchedSink sink(traffic);
    sink.holdBytes = 256 << 10; // past the header and index: the first batch's blocks
    sink.readAheadTo = kBatchBytes;
    std::string error;
    QVERIFY2(encode(format, source, sink, 2, nullptr, &error), error.c_str());
    QVERIFY(sink.sawReadAhead);
    // Still the bytes a conversion on one thread writes.
    Traffic alone;
    WatchedSource plainSource(image, alone);
    WatchedSink plainSink(alone);
    QVERIFY2(encode(format, plainSource, plainSink, 1, nullptr, &error), error.c_str());
    QCOMPARE(sink.bytes, plainSink.bytes);
}

void PipelineTest::restoreReadsAhead_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::newRow("CSO") << ContainerFormat::Cso;
    QTest::newRow("ZSO") << ContainerFormat::Zso;
}

// Restoring: the first batch is written only once the stored bytes of the
// second have been asked for.
void PipelineTest::restoreReadsAhead()
{
    QFETCH(ContainerFormat, format);
    const QByteArray image = pipelineImage();
    Traffic ignored;
    WatchedSource plain(image, ignored);
    WatchedSink container(ignored);
    std::string error;
    QVERIFY2(encode(format, plain, container, 2, nullptr, &error), error.c_str());

    Traffic traffic;
    WatchedSource source(container.bytes, traffic);
    WatchedSink restored(traffic);
    restored.holdBytes = 1;
    // The first batch's stored bytes end where the index says block 2048 starts.
    const std::uint32_t secondBatch = readLe32(reinterpret_cast<const std::uint8_t *>(
        container.bytes.constData() + kHeaderBytes + 4 * (kBatchBytes / 2048)));
    restored.readAheadTo = secondBatch & kIndexOffsetMask;
    QVERIFY2(decodeContainer(source, format, restored, 2, ProgressFn(), &error), error.c_str());
    QVERIFY(restored.sawReadAhead);
    QCOMPARE(restored.bytes, image);
}

void PipelineTest::failureStopsEveryStage_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("failure"); // read, write or cancel
    QTest::addColumn<QString>("reason");
    const std::pair<ContainerFormat, const char *> formats[] = {{ContainerFormat::Cso, "CSO"},
                                                                {ContainerFormat::Zso, "ZSO"},
                                                                {ContainerFormat::SevenSo, "7SO"},
                                                                {ContainerFormat::Chd, "CHD"}};
    for (const auto &format : formats) {
        for (int threads : {1, 2}) {
            QTest::addRow("%s, %d threads, read error", format.second, threads)
                << format.first << threads << "read" << "input/output error";
            QTest::addRow("%s, %d threads, write error", format.second, threads)
                << format.first << threads << "write" << "no space left on device";
            QTest::addRow("%s, %d threads, cancel", format.second, threads)
                << format.first << threads << "cancel" << QString::fromLatin1(kCancelledText);
        }
    }
}

// A read error in the middle of the image, a write that fails or a cancel
// while the second batch is read: the conversion fails with that reason, and
// nothing is written after the failure.
void PipelineTest::failureStopsEveryStage()
{
    QFETCH(ContainerFormat, format);
    QFETCH(int, threads);
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    const QByteArray image = pipelineImage();
    Traffic traffic;
    WatchedSource source(image, traffic);
    WatchedSink sink(traffic);
    CancelFlag cancel{false};
    if (failure == QLatin1String("read")) {
        source.failAt = kBatchBytes + 1;
    } else if (failure == QLatin1String("write")) {
        sink.failFrom = 3; // the header, the first batch, then this
    } else {
        source.failAt = kBatchBytes + 1;
        source.cancelAt = &cancel;
    }
    std::string error;
    QVERIFY(!encode(format, source, sink, threads, &cancel, &error));
    QCOMPARE(QString::fromStdString(error), reason);
    QCOMPARE(traffic.writesAfterFailure, 0);
    // Reading stops at the failure: the last batch is never read.
    if (failure != QLatin1String("write"))
        QVERIFY(traffic.furthestRead < std::uint64_t(image.size()));
}

void PipelineTest::restoreStopsAtFailure_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    for (int threads : {1, 2}) {
        QTest::addRow("%d threads, read error", threads) << threads << "read" << "input/output error";
        QTest::addRow("%d threads, write error", threads) << threads << "write" << "no space left on device";
        QTest::addRow("%d threads, cancel", threads) << threads << "cancel" << QString::fromLatin1(kCancelledText);
    }
}

void PipelineTest::restoreStopsAtFailure()
{
    QFETCH(int, threads);
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    const QByteArray image = pipelineImage();
    Traffic ignored;
    WatchedSource plain(image, ignored);
    WatchedSink container(ignored);
    std::string error;
    QVERIFY2(encode(ContainerFormat::Cso, plain, container, 2, nullptr, &error), error.c_str());

    Traffic traffic;
    WatchedSource source(container.bytes, traffic);
    WatchedSink restored(traffic);
    CancelFlag cancel{false};
    const std::uint64_t middle = std::uint64_t(container.bytes.size()) / 2;
    if (failure == QLatin1String("read")) {
        source.failAt = middle;
    } else if (failure == QLatin1String("write")) {
        restored.failFrom = 2;
    } else {
        source.failAt = middle;
        source.cancelAt = &cancel;
    }
    QVERIFY(!decodeContainer(source, ContainerFormat::Cso, restored, threads, ProgressFn(), &error, &cancel));
    QCOMPARE(QString::fromStdString(error), reason);
    QCOMPARE(traffic.writesAfterFailure, 0);
    QVERIFY(restored.bytes.size() < image.size());
}

void PipelineTest::cancelledFileConversionLeavesNothing_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<bool>("restore");
    QTest::newRow("ISO -> CSO") << ContainerFormat::Cso << false;
    QTest::newRow("ISO -> ZSO") << ContainerFormat::Zso << false;
    QTest::newRow("ISO -> 7SO") << ContainerFormat::SevenSo << false;
    QTest::newRow("ISO -> CHD") << ContainerFormat::Chd << false;
    QTest::newRow("CSO -> ISO") << ContainerFormat::Cso << true;
    QTest::newRow("CHD -> ISO") << ContainerFormat::Chd << true;
}

// Cancelled half-way, with batches read ahead and written behind: no output,
// no temporary file.
void PipelineTest::cancelledFileConversionLeavesNothing()
{
    QFETCH(ContainerFormat, format);
    QFETCH(bool, restore);
    const QString dir = m_dir.path() + QStringLiteral("/cancel-%1").arg(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(dir));
    const QString iso = dir + QStringLiteral("/game.iso");
    const QString box = dir + QStringLiteral("/game.box");
    writeAll(iso, pipelineImage());
    ImageConverter::ConvertOptions options;
    options.threads = 2;
    options.chdCodecs = {ChdCodec::kZlib};
    std::string error;
    if (restore) {
        QVERIFY2(ImageConverter::compressFile(iso.toStdString(), box.toStdString(), format, 1, options, &error),
                 error.c_str());
        QVERIFY(QFile::remove(iso));
    }
    CancelFlag cancel{false};
    options.cancel = &cancel;
    options.progress = [&](int percent) {
        if (percent >= 40)
            cancel = true;
    };
    const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    const bool done = restore ? ImageConverter::decompressFile(box.toStdString(), iso.toStdString(), format,
                                                               options, &error)
                              : ImageConverter::compressFile(iso.toStdString(), box.toStdString(), format,
                                                             format == ContainerFormat::Cso ? 1 : 0, options,
                                                             &error);
    QVERIFY(!done);
    QCOMPARE(QString::fromStdString(error), QString::fromLatin1(kCancelledText));
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);
}

int runPipelineTests(int argc, char **argv)
{
    PipelineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pipelines.moc"
