#pragma once

#include "core/disc/pspmetadata.h"

#include <QImage>
#include <QList>
#include <QString>

// One demo file as the "Demos" tab lists it.
struct demoEntry {
    EbootKind kind = EbootKind::None;
    QString path;
    QString name;
    QImage icon;
    QString title;
    QString discId;
    QString systemVersion;
};

// One entry per PBP or ELF file directly inside `folder`, with clean absolute paths; other
// files and sub-folders are passed over.
void scanDemoFolder(const QString &folder, QList<demoEntry> &list);
