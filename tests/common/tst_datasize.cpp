// Sizes read in binary units, the same in the program and its tools.
#include "core/common/datasize.h"
#include "core/common/datasizeunits.h"

#include <QtTest>

class DataSizeTest : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void numbersOfTheLocale();
};

void DataSizeTest::text_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 bytes";
    QTest::newRow("one byte") << qint64(1) << "1 byte";
    QTest::newRow("below a KiB") << qint64(1023) << "1023 bytes";
    QTest::newRow("one KiB") << qint64(1024) << "1.0 KiB";
    // 1000000 / 1024 is 976.56, rounded to one decimal.
    QTest::newRow("a million bytes") << qint64(1000000) << "976.6 KiB";
    // Would round to "1024.0 KiB".
    QTest::newRow("just below a MiB") << qint64(1048535) << "1.0 MiB";
    QTest::newRow("one MiB") << qint64(1048576) << "1.0 MiB";
    QTest::newRow("a UMD image") << qint64(792199168) << "755.5 MiB";
    QTest::newRow("1.8 GB") << qint64(1800000000) << "1.7 GiB";
    // The first factor is 64 bits wide, which makes the whole product so; as int, 2 to the power
    // of 33 would overflow.
    QTest::newRow("eight GiB") << qint64(8) * 1024 * 1024 * 1024 << "8.0 GiB";
    // A negative size reads as nothing rather than with a minus sign.
    QTest::newRow("negative") << qint64(-5) << "0 bytes";
}

// The C locale has a decimal point and no group separators, which matches the text without a
// locale. That function takes an unsigned number, so the negative row is kept from it: -5 would
// turn into a huge size.
void DataSizeTest::text()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DataSize::text(bytes, QLocale::c()), text);
    // The container code's messages, which have no locale, read the same.
    if (bytes >= 0)
        QCOMPARE(QString::fromStdString(DataSize::plainText(std::uint64_t(bytes))), text);
}

void DataSizeTest::numbersOfTheLocale()
{
    // 1572864 is 1.5 times 1048576; German writes the decimal with a comma.
    QCOMPARE(DataSize::text(1572864, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1,5 MiB"));
    // Whole byte counts get the locale's group separator as well.
    QCOMPARE(DataSize::text(1000, QLocale(QLocale::English, QLocale::UnitedStates)),
             QStringLiteral("1,000 bytes"));
}

QTEST_GUILESS_MAIN(DataSizeTest)
#include "tst_datasize.moc"
