/*
 * Runs the three test suites in turn, whatever each returns, and exits with the sum of their
 * results.
 */
#include <QCoreApplication>
#include <QtTest>

int runChdCodecTests(int argc, char **argv);
int runChdFileTests(int argc, char **argv);
int runImageFileTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    failed += runChdCodecTests(argc, argv);
    failed += runChdFileTests(argc, argv);
    failed += runImageFileTests(argc, argv);
    return failed;
}
