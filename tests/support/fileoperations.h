#pragma once

// Test doubles and helpers around files.

#include "core/memstick/savetransfer.h"
#include "scopedenv.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// File operations whose n-th copy fails.
class FailingOperations : public SaveFileOperations
{
public:
    explicit FailingOperations(int failAt)
        : m_failAt(failAt)
    {
    }
    bool copyFile(const QString &from, const QString &to) override
    {
        if (++m_copies == m_failAt)
            return false;
        return SaveFileOperations::copyFile(from, to);
    }

private:
    int m_failAt;
    int m_copies = 0;
};

// Every entry below `root` with its content (folders end in "/"), so a test can
// say "nothing changed".
QMap<QString, QByteArray> snapshot(const QString &root);
