/*
 * Maps a job type to its display name and output extension, and a source path to the path its
 * conversion writes. The two switches are separate, so a new conversion type needs a case in both.
 * A type without a case gives an empty string.
 */
#include "core/jobs/job.h"

#include "core/containers/imagefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString jobTypeName(int type)
{
    const char *name = nullptr;
    switch (type) {
    case ConvertIsoToCso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting to CSO");
        break;
    case ConvertCsoToIso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting CSO to ISO");
        break;
    case ConvertIsoTo7so:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting ISO to 7SO");
        break;
    case Convert7soToIso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting 7SO to ISO");
        break;
    case ScanUmds:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Scanning UMDs");
        break;
    case ImportCatalogue:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Updating the game catalogue");
        break;
    case ConvertIsoToZso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting to ZSO");
        break;
    case ConvertZsoToIso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting ZSO to ISO");
        break;
    case ConvertIsoToChd:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting to CHD");
        break;
    case ConvertChdToIso:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Converting CHD to ISO");
        break;
    case ReencodeChd:
        name = QT_TRANSLATE_NOOP("WorkerThread", "Re-encoding for emulators");
        break;
    default:
        return QString();
    }
    // The macros only mark the strings for extraction; the lookup happens here on each call, so
    // the name follows the translator installed at that moment. The context must match the one in
    // the macros, or the text stays untranslated. An unknown type has returned by now, so the name
    // is not null.
    return QCoreApplication::translate("WorkerThread", name);
}

QString jobOutputExtension(int type)
{
    switch (type) {
    case ConvertIsoToCso:
        return QStringLiteral(".cso");
    case ConvertIsoTo7so:
        return QStringLiteral(".7so");
    case ConvertIsoToZso:
        return QStringLiteral(".zso");
    case ConvertIsoToChd:
    case ReencodeChd:
        return QStringLiteral(".chd");
    case ConvertCsoToIso:
    case Convert7soToIso:
    case ConvertZsoToIso:
    case ConvertChdToIso:
        return QStringLiteral(".iso");
    default:
        return QString();
    }
}

QString conversionOutputPath(const QString &file, const QString &outDir, const QString &extension)
{
    // The naming rule works on bytes in the file system's encoding, so paths are encoded on the
    // way in and decoded on the way out. "/a/../games/Game.v1.iso" is cleaned to
    // "/games/Game.v1.iso" first.
    const std::string absolute =
        QFile::encodeName(QDir::cleanPath(QFileInfo(file).absoluteFilePath())).toStdString();
    // Unlike the source, a relative output folder stays relative.
    const std::string folder =
        outDir.isEmpty() ? std::string() : QFile::encodeName(QDir::cleanPath(outDir)).toStdString();
    return QFile::decodeName(
        QByteArray::fromStdString(convertOutputPath(absolute, folder, extension.toStdString())));
}
