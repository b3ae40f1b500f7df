#include <QCoreApplication>
#include <QtTest>

int runContainerImageSourceTests(int argc, char **argv);
int runIso9660Tests(int argc, char **argv);
int runDiscTextTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    failed += runContainerImageSourceTests(argc, argv);
    failed += runIso9660Tests(argc, argv);
    failed += runDiscTextTests(argc, argv);
    return failed;
}
