#pragma once

// Stand-ins for emulators: shell scripts that record how they were started.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtTest>

// What a fake program saw: its working directory and its arguments.
struct Launched {
    QString workingDirectory;
    QStringList arguments;
    bool operator==(const Launched &other) const
    {
        return workingDirectory == other.workingDirectory && arguments == other.arguments;
    }
};

inline void makeExecutable(const QString &file)
{
    QFile script(file);
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

// Writes an executable shell script `file` with `body` after the "#!/bin/sh" line.
inline void writeScript(const QString &file, const QByteArray &body)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile script(file);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n" + body);
    script.close();
    makeExecutable(file);
}

// A script that records its working directory and arguments (NUL-separated, so that
// blanks and empty arguments survive) into `record`, written atomically, after
// `before` (more shell lines, such as a sleep) has run.
inline void writeRecorder(const QString &file, const QString &record, const QByteArray &before = QByteArray())
{
    writeScript(
        file, before + QStringLiteral("printf '%s\\0' \"$(pwd -P)\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                           .arg(record)
                           .toUtf8());
}

inline Launched readRecord(const QString &record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> fields = file.readAll().split('\0');
    fields.removeLast(); // after the last terminator
    Launched launched;
    if (fields.isEmpty())
        return launched;
    launched.workingDirectory = QString::fromUtf8(fields.takeFirst());
    for (const QByteArray &field : fields)
        launched.arguments << QString::fromUtf8(field);
    return launched;
}
