#pragma once

class QWidget;

// The four commands of the main window's "Compression Tool" menu.
namespace ConversionCommands {
void convertIsoToCso(QWidget *mainWindow);
void convertCsoToIso(QWidget *mainWindow);
void convertIsoTo7so(QWidget *mainWindow);
void convert7soToIso(QWidget *mainWindow);
} // namespace ConversionCommands
