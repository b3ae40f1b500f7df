#include "core/storage/databases.h"
#include "gui/app/quindle.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int exitCode = 0;
    {
        quindle window;
        window.setWindowTitle(QStringLiteral("quindle v1.00"));
        window.show();
        exitCode = app.exec();
    }
    closeDatabases();
    return exitCode;
}
