#pragma once

#include "core/jobs/job.h"
#include "core/jobs/transferrate.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;
class WorkerThread;

namespace Ui
{
class ProgressDialog;
}

// Window-modal view of one running job; owns the job's worker thread and
// deletes itself when closed.
class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget *parent = nullptr);
    ~ProgressDialog() override;

    // Shows the dialog and starts the worker on the job (once the gate lets it).
    void runJob(const Job &job);
    const Job &job() const { return m_job; }

    // Jobs that must not race other work (the background scan of the collection)
    // pass a gate: it calls `start` when the job may run, and meanwhile may say in
    // the dialog why it waits (showWaiting). A cancelled wait never starts.
    using Gate = std::function<void(ProgressDialog *dialog, const std::function<void()> &start)>;
    static void setGate(Gate gate);
    void showWaiting(const QString &text);
    bool isWaiting() const { return m_waiting; }

    WorkerThread *worker() const { return m_worker; }
    bool isRunning() const;
    // Cancels the job because the program is closing, and says so.
    void cancelForClose();

    // Puts what came of the job into the status line, after the job's own last word.
    void showOutcome(const QString &text);

    // "hh:mm:ss" of a run time; runs of a day or more wrap around.
    static QString formatElapsed(qint64 milliseconds);
    // The line under the total bar: "1.5 GB of 4.2 GB, 42.0 MB/s, 00:01:07 left"; the speed
    // and the time left are left out while negative (not known yet).
    static QString rateText(qint64 bytesDone, qint64 bytesTotal, double bytesPerSecond, qint64 msLeft);

signals:
    void jobFinished(QString filename);
    void finished();
    void requestRefresh();

public slots:
    void done(int r) override;

private slots:
    void thread_started();
    void thread_message(QString text);
    void thread_log(QString text);
    void thread_jobFinished(QString filename);
    void thread_currentProgressChanged(int value, int maximum);
    void thread_globalProgressChanged(int value, int maximum);
    void thread_bytesProgressChanged(qint64 done, qint64 total);
    void thread_fileStarted(int type, QString path);
    void thread_canceled();
    void thread_fileFailed(QString filename);
    void thread_finished();
    void on_cbDetails_toggled();
    void updateSpace();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void startWorker();

    // Log lines and progress reach the widgets in batches a few times a second:
    // a rescan of thousands of cached files would otherwise spend its time
    // laying out text and repainting bars.
    void appendLog(const QString &line);
    void flushLog();
    void scheduleView();
    void applyView();

    std::unique_ptr<Ui::ProgressDialog> ui;
    QStringList m_pendingLog;
    QStringList m_failedFiles; // failed and not yet reported finished
    int m_completed = 0;
    bool m_ended = false;
    QTimer *m_logFlush = nullptr;
    QTimer *m_viewUpdate = nullptr;
    struct PendingView {
        QString status;
        bool hasStatus = false;
        int current = -1, currentMax = 100;
        int global = -1, globalMax = 0;
        qint64 bytes = -1, bytesTotal = 0;
    } m_view;
    int m_filesTotal = 0;
    qint64 m_bytesTotal = 0; // of the job; the total bar counts files only when it is 0
    qint64 m_bytesDone = 0;
    qint64 m_rateShownAt = 0; // ms into the run
    double m_bytesPerSecond = -1;
    qint64 m_msLeft = -1;
    TransferRate m_rate;
    WorkerThread *m_worker = nullptr;
    Job m_job;
    QElapsedTimer m_timer;
    bool m_waiting = false;
};
