#pragma once

#include <QImage>
#include <QList>
#include <QString>

// One listed save folder.
struct saveEntry {
    QString path;
    QImage icon;
    QString saveTitle;
    QString gameTitle;
    QString directory;
    QString saveDetail;
};

// Builds the entry of one save folder from its param.sfo and icon0.png.
saveEntry makeSaveEntry(const QString &path);
// One entry per sub-folder of `folder` (paths clean and absolute), in the file system's order.
QList<saveEntry> scanSaveFolder(const QString &folder);
