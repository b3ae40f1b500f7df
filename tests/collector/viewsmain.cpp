/*
 * Runs the view tests in turn under one QApplication, which widgets need first, and returns their
 * summed failures, so zero means that everything passed.
 */
#include <QApplication>
#include <QtTest>
#include <memory>

QObject *createCatalogueViewTest();
QObject *createDuplicatesDialogTest();

// The collector's views share one executable.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto create : {createCatalogueViewTest, createDuplicatesDialogTest}) {
        std::unique_ptr<QObject> test(create());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures;
}
