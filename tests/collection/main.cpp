#include <QApplication>
#include <QtTest>
#include <memory>

QObject *createUmdTableModelTest();
QObject *createUmdWidgetTest();
QObject *createImageViewerTest();

// The model, the browser and the viewer share one executable and fixture.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    for (auto create : {createUmdTableModelTest, createImageViewerTest, createUmdWidgetTest}) {
        std::unique_ptr<QObject> test(create());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures;
}
