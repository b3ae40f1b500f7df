#include "containers/conversioncommands.h"

namespace ConversionCommands {
void convertIsoToCso(QWidget *) {}
void convertCsoToIso(QWidget *) {}
void convertIsoTo7so(QWidget *) {}
void convert7soToIso(QWidget *) {}
} // namespace ConversionCommands
