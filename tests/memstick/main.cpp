/*
 * Runs the four test classes one after another under one QApplication and ORs what qExec()
 * returns, so a failure in an early class still makes the exit status non-zero.
 */
#include "tst_memstick.h"

#include <QApplication>
#include <QtTest>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int status = 0;
    {
        TestPspMetadata metadata;
        status |= QTest::qExec(&metadata, argc, argv);
    }
    {
        TestSaveTransfer transfer;
        status |= QTest::qExec(&transfer, argc, argv);
    }
    {
        TestBrowsers browsers;
        status |= QTest::qExec(&browsers, argc, argv);
    }
    {
        TestEmulatorSticks sticks;
        status |= QTest::qExec(&sticks, argc, argv);
    }
    return status;
}
