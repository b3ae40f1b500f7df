// Random access to the image inside a CSO or 7SO: any range reads as in the
// plain image, only the blocks touched are read, and damage is reported.
#include "discfixtures.h"
#include "imagefixtures.h"

#include "core/containers/containerimagesource.h"

#include <QtTest>

Q_DECLARE_METATYPE(ContainerFormat)

namespace
{
// Noise is stored raw, text and zeros compress; the tail is shorter than a block.
QByteArray sampleImage()
{
    QByteArray iso = mixedImage(30000, 3);
    iso += randomBytes(20000, 7);
    iso += QByteArray(10000, '\0');
    iso += randomBytes(1234, 9);
    return iso;
}

// Text compresses, so every block is a codec stream.
QByteArray textImage(int size)
{
    QByteArray iso;
    while (iso.size() < size)
        iso.append("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor. ");
    iso.truncate(size);
    return iso;
}

quint32 blockSizeOf(ContainerFormat format)
{
    return format == ContainerFormat::Cso ? 2048 : 8192;
}

QByteArray readRange(ByteSource &source, qint64 offset, qint64 length, std::string *error)
{
    QByteArray out(length, '\0');
    if (!source.readAt(quint64(offset), out.data(), std::size_t(length), error))
        return QByteArray("<failed>");
    return out;
}
} // namespace

class ContainerImageSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void readsLikeThePlainImage_data();
    void readsLikeThePlainImage();
    void readsOnlyTheBlocksTouched_data();
    void readsOnlyTheBlocksTouched();
    void damagedBlockFailsWithTheReadersReason_data();
    void damagedBlockFailsWithTheReadersReason();
    void refusesWhatItCannotRead();
};

void ContainerImageSourceTest::readsLikeThePlainImage_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray iso = sampleImage();
    QTest::newRow("cso") << ContainerFormat::Cso << encodeContainer(iso, ContainerFormat::Cso) << iso;
    QTest::newRow("cso, every block raw")
        << ContainerFormat::Cso << encodeContainer(iso, ContainerFormat::Cso, 0) << iso;
    QTest::newRow("7so") << ContainerFormat::SevenSo << encodeContainer(iso, ContainerFormat::SevenSo) << iso;
    CsoWriterOptions lz4;
    lz4.version = 2;
    lz4.lz4 = true;
    QTest::newRow("cso v2, lz4") << ContainerFormat::Cso << writeCsoPlainly(iso, lz4) << iso;
    CsoWriterOptions aligned;
    aligned.alignShift = 2;
    QTest::newRow("cso, aligned blocks") << ContainerFormat::Cso << writeCsoPlainly(iso, aligned) << iso;
    CsoWriterOptions older;
    older.storeTail = false;
    QTest::newRow("cso without its tail")
        << ContainerFormat::Cso << writeCsoPlainly(iso, older) << iso.left(iso.size() / 2048 * 2048);
}

void ContainerImageSourceTest::readsLikeThePlainImage()
{
    QFETCH(ContainerFormat, format);
    QFETCH(QByteArray, container);
    QFETCH(QByteArray, expected);
    MemorySource stored(container.constData(), std::size_t(container.size()));
    ContainerImageSource image;
    std::string error;
    QVERIFY2(image.open(stored, format, &error), error.c_str());
    const qint64 n = expected.size();
    QCOMPARE(image.size(), n);

    const qint64 bs = blockSizeOf(format);
    QList<QPair<qint64, qint64>> ranges{
        {0, n},         {0, 1},     {bs - 1, 2},          {2 * bs + 5, 3 * bs},
        {n - 100, 100}, {n - 1, 1}, {n - n % bs, n % bs}, {3 * bs, 0},
        {n, 0},         {bs, bs}};
    quint32 state = 11;
    for (int k = 0; k < 40; ++k) {
        state = state * 1664525u + 1013904223u;
        const qint64 offset = qint64(state >> 8) % n;
        state = state * 1664525u + 1013904223u;
        ranges.append({offset, qint64(state >> 8) % (n - offset + 1)});
    }
    for (const auto &[offset, length] : ranges) {
        QVERIFY2(readRange(image, offset, length, &error) == expected.mid(offset, length),
                 qPrintable(QStringLiteral("%1 bytes at %2: %3")
                                .arg(length)
                                .arg(offset)
                                .arg(QString::fromStdString(error))));
    }
    // Sector by sector, the way a file system reads.
    for (qint64 at = 0; at < n; at += 2048) {
        const qint64 length = qMin<qint64>(2048, n - at);
        QCOMPARE(readRange(image, at, length, &error), expected.mid(at, length));
    }

    char byte = 0;
    error.clear();
    QVERIFY(!image.readAt(quint64(n - 1), &byte, 2, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("read past the end of the image"));
    QVERIFY(!image.readAt(quint64(n) + 1, &byte, 0, &error));
}

void ContainerImageSourceTest::readsOnlyTheBlocksTouched_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::newRow("cso") << ContainerFormat::Cso;
    QTest::newRow("7so") << ContainerFormat::SevenSo;
}

void ContainerImageSourceTest::readsOnlyTheBlocksTouched()
{
    QFETCH(ContainerFormat, format);
    const QByteArray iso = sampleImage();
    const QByteArray container = encodeContainer(iso, format);
    const quint32 bs = blockSizeOf(format);
    const int blocks = int((iso.size() + bs - 1) / bs);
    const ContainerIndex index = parseIndex(container, blocks + 1);
    const auto storedRange = [&](int block) {
        return qMakePair(quint64(index.entries[block] & 0x7FFFFFFFu),
                         quint64(index.entries[block + 1] & 0x7FFFFFFFu));
    };

    MemorySource memory(container.constData(), std::size_t(container.size()));
    CountingSource stored(memory);
    ContainerImageSource image;
    std::string error;
    QVERIFY2(image.open(stored, format, &error), error.c_str());

    for (int block : {3, 5}) {
        stored.reads.clear();
        const qint64 at = qint64(block) * bs + 10;
        QCOMPARE(readRange(image, at, 100, &error), iso.mid(at, 100));
        QVERIFY(!stored.reads.empty());
        const auto [begin, end] = storedRange(block);
        for (const auto &[offset, length] : stored.reads)
            QVERIFY2(
                offset >= begin && offset + length <= end,
                qPrintable(QStringLiteral("read %1+%2 outside block %3").arg(offset).arg(length).arg(block)));
    }
    // Both blocks are still decoded: reading them again, in any sector, reads nothing.
    stored.reads.clear();
    QCOMPARE(readRange(image, 3 * bs, bs, &error), iso.mid(3 * bs, bs));
    QCOMPARE(readRange(image, 5 * bs + 1, 20, &error), iso.mid(5 * bs + 1, 20));
    QCOMPARE(stored.reads.size(), std::size_t(0));
}

void ContainerImageSourceTest::damagedBlockFailsWithTheReadersReason_data()
{
    QTest::addColumn<ContainerFormat>("format");
    QTest::newRow("cso") << ContainerFormat::Cso;
    QTest::newRow("7so") << ContainerFormat::SevenSo;
}

void ContainerImageSourceTest::damagedBlockFailsWithTheReadersReason()
{
    QFETCH(ContainerFormat, format);
    const qint64 bs = blockSizeOf(format);
    const QByteArray iso = textImage(int(bs) * 4);
    QByteArray container = encodeContainer(iso, format);
    const ContainerIndex index = parseIndex(container, 5);
    const int at = int(index.entries[1]);
    if (format == ContainerFormat::Cso)
        container[at] = char(container[at] | 0x06); // a deflate block of the reserved type 3
    else
        container[at + 20] = char(container[at + 20] ^ 0x55); // in the xz block header, under its CRC32

    MemorySource stored(container.constData(), std::size_t(container.size()));
    ContainerImageSource image;
    std::string error;
    QVERIFY2(image.open(stored, format, &error), error.c_str());
    QCOMPARE(readRange(image, 0, bs, &error), iso.left(int(bs)));
    // A failed block is not remembered as decoded: it fails each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        error.clear();
        QCOMPARE(readRange(image, bs + 7, 10, &error), QByteArray("<failed>"));
        QCOMPARE(QString::fromStdString(error), QStringLiteral("corrupt block 1"));
    }
    QCOMPARE(readRange(image, 0, 3 * bs, &error), QByteArray("<failed>"));
    QCOMPARE(readRange(image, 2 * bs, 2 * bs, &error), iso.mid(int(2 * bs)));
}

void ContainerImageSourceTest::refusesWhatItCannotRead()
{
    ContainerImageSource image;
    QCOMPARE(image.size(), qint64(-1));
    char byte = 0;
    std::string error;
    QVERIFY(!image.readAt(0, &byte, 1, &error));

    const QByteArray container = encodeContainer(sampleImage(), ContainerFormat::Cso);
    MemorySource stored(container.constData(), std::size_t(container.size()));
    QVERIFY(!image.open(stored, ContainerFormat::SevenSo, &error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("not a 7SO file (it is a CSO file)"));
    QCOMPARE(image.size(), qint64(-1));
    QVERIFY(!image.readAt(0, &byte, 1, &error));
}

int runContainerImageSourceTests(int argc, char **argv)
{
    ContainerImageSourceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_containerimagesource.moc"
