/*
 * Works through a send plan in order and reports by the index in the full plan; items that do not
 * go are passed over without signals. The cancel flag is read between items and handed to
 * sendItem, and finished comes last, cancelled or not.
 */
#include "gui/device/sendrunner.h"

#include "core/device/devicetransfer.h"

SendRunner::SendRunner(const QList<Device::SendItem> &items, const Device::SendOptions &options)
    : m_items(items)
    , m_options(options)
{
}

void SendRunner::run()
{
    for (int index = 0; index < m_items.size(); ++index) {
        if (m_cancel.load())
            break;
        const Device::SendItem &item = m_items.at(index);
        if (!item.goes())
            continue;
        emit itemStarted(index);
        QString error;
        const bool sent = Device::sendItem(
            item, m_options, &m_cancel, [this, index](int percent) { emit itemProgress(index, percent); },
            &error);
        emit itemFinished(index, sent, error);
    }
    emit finished(m_cancel.load());
}
