// Writes the benchmarks' image: make_bench_image OUT.iso [MB = 650]
#include "benchimage.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_bench_image OUT.iso [MB = 650]\n");
        return 2;
    }
    const qint64 megabytes = argc > 2 ? QByteArray(argv[2]).toLongLong() : 650;
    const QByteArray image = makeBenchImage(megabytes);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        std::fprintf(stderr, "make_bench_image: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %.1f MB (%s)\n", argv[1], double(image.size()) / 1e6, qPrintable(benchImageMakeUp()));
    return 0;
}
