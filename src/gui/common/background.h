#pragma once

#include "gui/common/waitcursor.h"

#include <QEventLoop>
#include <QThread>

#include <functional>
#include <memory>

// Runs `work` on a thread of its own and returns its result. Meanwhile the GUI
// thread goes on painting and handling timers (user input waits, so nothing can
// start a second run), with the wait cursor: slow disk work never freezes the window.
template <typename T> T inBackground(const std::function<T()> &work)
{
    T result;
    const WaitCursor wait;
    std::unique_ptr<QThread> thread(QThread::create([&result, &work] { result = work(); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    return result;
}
