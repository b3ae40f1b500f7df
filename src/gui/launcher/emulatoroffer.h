#pragma once

#include "core/launcher/emulatordetection.h"

#include <QDialog>
#include <QList>

class QListWidget;

// Offers the emulators found on this machine: each with what was found where, ticked;
// Add takes the ticked ones. Nothing is added without the user.
class EmulatorOfferDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EmulatorOfferDialog(const QList<Launcher::DetectedEmulator> &found, QWidget *parent = nullptr);

    // The ticked entries, in the order offered.
    QList<Launcher::EmulatorEntry> chosen() const;

private:
    QList<Launcher::DetectedEmulator> m_found;
    QListWidget *m_list = nullptr;
};
