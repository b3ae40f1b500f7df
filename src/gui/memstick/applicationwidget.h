#pragma once

#include "core/memstick/applicationscan.h"

#include <QModelIndex>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui
{
class applicationWidget;
}

// The "Aplications" tab: the homebrew applications of one memory-stick source, and
// buttons that start an emulator on the selected one.
class applicationWidget : public QWidget
{
    Q_OBJECT

public:
    explicit applicationWidget(QWidget *parent = nullptr);
    ~applicationWidget() override;

    // The launch EBOOT of the current row; empty again whenever the table is reloaded.
    QString selectedPath() const { return m_selectedPath; }

public slots:
    void RefreshApplicationTable(int index);
    void onCurrentChanged(const QModelIndex &current);
    void RunVOSKA();
    void RunFENWIX();
    void RunBRANTO();
    void RunNORV();

private:
    bool loadApplicationSource(int index);
    void installEmptyModel();
    void buildTable(const QList<applicationEntry> &entries);

    std::unique_ptr<Ui::applicationWidget> ui;
    std::array<QList<applicationEntry>, 6> m_entries;
    QString m_selectedPath;
};
