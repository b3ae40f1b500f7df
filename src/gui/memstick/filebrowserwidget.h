#pragma once

#include "core/memstick/demoscan.h"

#include <QModelIndex>
#include <QWidget>

#include <memory>

namespace Ui
{
class fileBrowserWidget;
}

// The "Demos" tab: PBP and ELF demo files of the local folder, and buttons that start
// an emulator on the selected one.
class fileBrowserWidget : public QWidget
{
    Q_OBJECT

public:
    explicit fileBrowserWidget(QWidget *parent = nullptr);
    ~fileBrowserWidget() override;

    // The demo file of the current row; empty again whenever the table is reloaded.
    QString selectedPath() const { return m_selectedPath; }

public slots:
    void RefreshFilesTable(int index);
    void onCurrentChanged(const QModelIndex &current);
    void RunVOSKA();
    void RunFENWIX();
    void RunBRANTO();
    void RunNORV();

private:
    bool loadDemoSource();
    void installEmptyModel();
    void buildTable();

    std::unique_ptr<Ui::fileBrowserWidget> ui;
    QList<demoEntry> m_entries;
    QString m_selectedPath;
};
