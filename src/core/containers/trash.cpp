/*
 * Hands a file to the desktop trash through Qt; the existence test comes first so that a vanished
 * source gets its own message.
 */
#include "core/containers/trash.h"

#include <QFile>
#include <QFileInfo>

bool moveSourceToTrash(const std::string &path, std::string *error)
{
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    if (!QFileInfo::exists(file)) {
        *error = "the source is gone";
        return false;
    }
    if (!QFile::moveToTrash(file)) {
        *error = "cannot move the source to the trash";
        return false;
    }
    return true;
}
