#pragma once

// A temporary working folder for a test: the program's relative paths
// ("quindle.ini", "userdata.db", "data/") resolve inside it while it lives.

#include "core/storage/databases.h"
#include "gui/common/appsettings.h"
#include "gui/launcher/emulatorspage.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestWorkspace
{
public:
    // With `withData`, an empty "data/" folder is created so the catalogue can open.
    explicit TestWorkspace(bool withData = true)
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
        if (withData)
            QDir().mkpath(QStringLiteral("data"));
        AppSettings::resetInstance(m_dir.filePath(QStringLiteral("quindle.ini")));
        // The emulators of the machine the tests run on are no part of any test.
        EmulatorsPage::setDetector([] { return QList<Launcher::DetectedEmulator>(); });
    }
    ~TestWorkspace()
    {
        EmulatorsPage::setDetector({});
        closeDatabases();
        QDir::setCurrent(m_previous);
    }
    TestWorkspace(const TestWorkspace &) = delete;
    TestWorkspace &operator=(const TestWorkspace &) = delete;

    QString path(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
    }

    // Writes a file (creating its folders) and returns its absolute path.
    QString writeFile(const QString &relative, const QByteArray &bytes) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file));
        return file;
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Runs statements on a connection and fails the test on the first error.
inline void execOrFail(const QSqlDatabase &db, const QStringList &statements)
{
    for (const QString &statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement))
            qFatal("SQL failed: %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    }
}
