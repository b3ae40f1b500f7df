#pragma once

#include <QWidget>

// The "UMD" tab: the identified images of the collection and their details.
class umdWidget : public QWidget
{
    Q_OBJECT

public:
    explicit umdWidget(QWidget *parent = nullptr);

    // Brings the collection cache up to date behind a progress dialog and
    // refreshes the table when the scan has finished.
    void scanUmds();
    void clearUmdSelection();

public slots:
    void RefreshUmd();
};
