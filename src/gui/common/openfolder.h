#pragma once

#include <QString>

class QWidget;

// Shows a folder in the desktop's file manager. Where that cannot be done (the
// folder is gone, or nothing on the system opens folders) it says so, with the
// path to copy, and returns false.
bool openFolder(QWidget *parent, const QString &folder);
