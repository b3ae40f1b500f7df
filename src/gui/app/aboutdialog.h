#pragma once

#include <QDialog>

struct Locations;

// Help → About: the version, where the files are, and the licences and
// attribution of what the program ships.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);

    // The dialog's text (HTML) for the given locations.
    static QString text(const Locations &locations);
};
