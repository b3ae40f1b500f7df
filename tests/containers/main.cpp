/*
 * Runs the container test groups one after another under a single QApplication, which widgets
 * need, and returns the sum of their results, so a failing group does not stop the later ones.
 */
#include <QApplication>
#include <QtTest>

int runContainerFormatTests(int argc, char **argv);
int runConversionJobTests(int argc, char **argv);
int runConversionGuardTests(int argc, char **argv);
int runCompressDialogTests(int argc, char **argv);
int runPipelineTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    failed += runContainerFormatTests(argc, argv);
    failed += runConversionJobTests(argc, argv);
    failed += runConversionGuardTests(argc, argv);
    failed += runCompressDialogTests(argc, argv);
    failed += runPipelineTests(argc, argv);
    return failed;
}
