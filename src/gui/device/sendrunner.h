#pragma once

#include "core/device/sendplan.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

// Sends the items of a plan one after another on the thread it is moved to;
// cancel() may come from any thread and stops the item being written (nothing
// of it is left) and those after it.
class SendRunner : public QObject
{
    Q_OBJECT

public:
    SendRunner(const QList<Device::SendItem> &items, const Device::SendOptions &options);
    void cancel() { m_cancel.store(true); }

public slots:
    void run();

signals:
    void itemStarted(int index);
    void itemProgress(int index, int percent);
    void itemFinished(int index, bool sent, QString error);
    void finished(bool cancelled);

private:
    QList<Device::SendItem> m_items;
    Device::SendOptions m_options;
    std::atomic<bool> m_cancel{false};
};
