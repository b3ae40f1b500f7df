/*
 * Follows one job from start to final summary while a worker thread does the work. runJob opens
 * the window and starts the worker, at once or when the gate calls back, and the worker's signals
 * then arrive in the thread_ slots. Log lines and bar values are collected in m_pendingLog and
 * m_view and written out by two single-shot timers, so code that writes straight to one of those
 * widgets has to flush first to keep the order. thread_finished drains both, writes the headline
 * and enables Ok; closing the dialog then deletes it.
 */
#include "gui/jobs/progressdialog.h"

#include "core/common/datasize.h"

#include "ui_progressdialog.h"

#include "core/jobs/workerthread.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTime>
#include <QTimer>

namespace
{
// The total bar's resolution: bytes would overflow its int range.
constexpr int kBarSteps = 1000;
// How often the speed and time left are worked out afresh.
constexpr int kRateIntervalMs = 500;

// One gate serves all dialogs. It is empty until setGate is called, and an empty gate lets jobs
// start at once.
ProgressDialog::Gate &gate()
{
    static ProgressDialog::Gate gate;
    return gate;
}

QString dataSize(qint64 bytes)
{
    return DataSize::text(bytes);
}
} // namespace

ProgressDialog::ProgressDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ProgressDialog>())
{
    ui->setupUi(this);
    // Tall and wide enough to read full paths in the details.
    const QFontMetrics metrics = ui->pteErrors->fontMetrics();
    ui->pteErrors->setMinimumSize(metrics.averageCharWidth() * 60, metrics.lineSpacing() * 12);
    ui->lRate->hide(); // until the job's bytes are known
    setAttribute(Qt::WA_DeleteOnClose);
    ui->cbDetails->setChecked(false);
    ui->dbbButtons->button(QDialogButtonBox::Ok)->setEnabled(false);
    ui->dbbButtons->button(QDialogButtonBox::Cancel)->setEnabled(false);

    // The timer is single-shot and is not restarted while active, so a steady stream of lines
    // cannot put the flush off: the first line waits about 100 ms and takes the later ones with
    // it. m_viewUpdate works the same way with 50 ms.
    m_logFlush = new QTimer(this);
    m_logFlush->setSingleShot(true);
    m_logFlush->setInterval(100);
    connect(m_logFlush, &QTimer::timeout, this, &ProgressDialog::flushLog);
    m_viewUpdate = new QTimer(this);
    m_viewUpdate->setSingleShot(true);
    m_viewUpdate->setInterval(50);
    connect(m_viewUpdate, &QTimer::timeout, this, &ProgressDialog::applyView);

    // The dialog lives in the GUI thread, so signals emitted from the job's thread are queued to
    // it and the slots below may touch widgets.
    m_worker = new WorkerThread(this);
    connect(ui->dbbButtons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &QWidget::close);
    connect(ui->dbbButtons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, [this] {
        if (m_waiting) {
            // Nothing started: the job is dropped.
            m_waiting = false;
            close();
            return;
        }
        // Only asks the worker to stop; the dialog stays open until thread_finished has written
        // the summary.
        m_worker->stop();
    });
    connect(m_worker, &QThread::started, this, &ProgressDialog::thread_started);
    connect(m_worker, &WorkerThread::message, this, &ProgressDialog::thread_message);
    connect(m_worker, &WorkerThread::log, this, &ProgressDialog::thread_log);
    connect(m_worker, &WorkerThread::jobFinished, this, &ProgressDialog::thread_jobFinished);
    connect(m_worker, &WorkerThread::currentProgressChanged, this,
            &ProgressDialog::thread_currentProgressChanged);
    connect(m_worker, &WorkerThread::globalProgressChanged, this,
            &ProgressDialog::thread_globalProgressChanged);
    connect(m_worker, &WorkerThread::bytesProgressChanged, this,
            &ProgressDialog::thread_bytesProgressChanged);
    connect(m_worker, &WorkerThread::fileStarted, this, &ProgressDialog::thread_fileStarted);
    connect(m_worker, &WorkerThread::canceled, this, &ProgressDialog::thread_canceled);
    connect(m_worker, &WorkerThread::fileFailed, this, &ProgressDialog::thread_fileFailed);
    connect(m_worker, &QThread::finished, this, &ProgressDialog::thread_finished);
}

ProgressDialog::~ProgressDialog()
{
    // The worker is destroyed after this dialog's form; it must not report to it.
    disconnect(m_worker, nullptr, this, nullptr);
}

void ProgressDialog::setGate(Gate g)
{
    gate() = std::move(g);
}

// Returns without waiting for the job, as open() does not block. The job is copied into m_job
// because the gate may start it long after the caller's object is gone.
void ProgressDialog::runJob(const Job &job)
{
    setWindowTitle(jobTypeName(job.type) + QStringLiteral("..."));
    open();
    m_job = job;
    if (!gate() || job.type == ScanUmds) {
        startWorker();
        return;
    }
    gate()(this, [this] { startWorker(); });
}

// Cancel is otherwise enabled only by thread_started, so a waiting job needs it switched on here.
// m_waiting makes that button drop the job instead of stopping a worker that has not started.
void ProgressDialog::showWaiting(const QString &text)
{
    m_waiting = true;
    ui->lCurrentInformations->setText(text);
    ui->dbbButtons->button(QDialogButtonBox::Cancel)->setEnabled(true);
}

void ProgressDialog::startWorker()
{
    // Cleared before the start, so that from here on Cancel goes to the worker. If the job is
    // refused, no thread runs and no finished signal will come, so the dialog has to remove
    // itself.
    m_waiting = false;
    if (!m_worker->startJob(m_job))
        deleteLater();
}

bool ProgressDialog::isRunning() const
{
    // The thread may still be winding down for a moment after its end was handled.
    return m_worker->isRunning() && !m_ended;
}

void ProgressDialog::cancelForClose()
{
    m_worker->stop();
    ui->lGlobalInformations->setText(tr("Closing: waiting for the current file to stop..."));
}

// Writes the label directly, so call it after thread_finished has run: before that, a status still
// held in m_view would replace the text at the next applyView.
void ProgressDialog::showOutcome(const QString &text)
{
    ui->lCurrentInformations->setText(text);
    appendLog(text);
}

// For example, 67000 ms gives "00:01:07".
QString ProgressDialog::formatElapsed(qint64 milliseconds)
{
    return QTime(0, 0).addMSecs(milliseconds).toString(QStringLiteral("hh:mm:ss"));
}

QString ProgressDialog::rateText(qint64 bytesDone, qint64 bytesTotal, double bytesPerSecond, qint64 msLeft)
{
    QString text = tr("%1 of %2").arg(dataSize(bytesDone), dataSize(bytesTotal));
    // Zero is a known speed and is shown; only a negative value leaves the part out.
    if (bytesPerSecond >= 0)
        text += QStringLiteral(", ") + tr("%1/s").arg(dataSize(qint64(bytesPerSecond)));
    if (msLeft >= 0)
        text += QStringLiteral(", ") + tr("%1 left").arg(formatElapsed(msLeft));
    return text;
}

// Escape, reject and accept end up here, while closing the window reaches closeEvent first; both
// have to refuse while the thread runs, or the dialog would be deleted under its worker.
void ProgressDialog::done(int r)
{
    if (m_worker->isRunning() && !m_waiting)
        return; // a running job cannot be dismissed (Escape ends up here)
    QDialog::done(r);
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    if (m_worker->isRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool ProgressDialog::event(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange) {
        ui->lGlobalInformations->setText(tr("Total Progress:"));
        ui->cbDetails->setText(tr("Details."));
    }
    return QDialog::event(event);
}

// The clock starts with the thread, so time spent waiting at the gate counts neither in the
// elapsed time nor in the speed. The -1 values keep both out of the rate line until they are
// worked out.
void ProgressDialog::thread_started()
{
    m_timer.restart();
    m_rate.reset();
    m_rateShownAt = 0;
    m_bytesPerSecond = -1;
    m_msLeft = -1;
    ui->dbbButtons->button(QDialogButtonBox::Cancel)->setEnabled(true);
}

void ProgressDialog::appendLog(const QString &line)
{
    m_pendingLog << line;
    if (!m_logFlush->isActive())
        m_logFlush->start();
}

void ProgressDialog::flushLog()
{
    m_logFlush->stop();
    if (m_pendingLog.isEmpty())
        return;
    ui->pteErrors->appendPlainText(m_pendingLog.join(QLatin1Char('\n')));
    m_pendingLog.clear();
}

void ProgressDialog::scheduleView()
{
    if (!m_viewUpdate->isActive())
        m_viewUpdate->start();
}

// Writes the newest values and drops the ones they replaced. A value of -1 in m_view means nothing
// new has arrived for that bar, which then keeps what it shows.
void ProgressDialog::applyView()
{
    m_viewUpdate->stop();
    if (m_view.hasStatus)
        ui->lCurrentInformations->setText(m_view.status);
    if (m_view.current >= 0) {
        ui->pbCurrent->setMaximum(m_view.currentMax);
        ui->pbCurrent->setValue(m_view.current);
    }
    // Both kinds of progress share pbGlobal. Once the job's bytes are known the file count must
    // stay off it, or the bar would jump between two scales.
    if (m_view.global >= 0 && m_bytesTotal <= 0) {
        ui->pbGlobal->setMaximum(m_view.globalMax);
        ui->pbGlobal->setValue(m_view.global);
    }
    if (m_view.bytes >= 0 && m_view.bytesTotal > 0) {
        ui->pbGlobal->setMaximum(kBarSteps);
        // The product is worked out in 64 bits and only the quotient, at most 1000 while bytes do
        // not exceed the total, becomes an int: 1,500,000 of 6,000,000 bytes gives step 250.
        ui->pbGlobal->setValue(int(m_view.bytes * kBarSteps / m_view.bytesTotal));
        ui->lRate->setText(rateText(m_view.bytes, m_view.bytesTotal, m_bytesPerSecond, m_msLeft));
        ui->lRate->show();
    }
    m_view = PendingView();
}

void ProgressDialog::thread_message(QString text)
{
    m_view.status = text;
    m_view.hasStatus = true;
    scheduleView();
}

void ProgressDialog::thread_fileStarted(int type, QString path)
{
    // The status line names the file; the log says where it is.
    appendLog(QStringLiteral("%1 '%2'...").arg(jobTypeName(type), path));
}

void ProgressDialog::thread_log(QString text)
{
    // This text skips the batch, so the lines already waiting go first to keep the log in order.
    // The details are then opened to make the message visible.
    flushLog();
    ui->pteErrors->appendPlainText(text);
    if (!ui->cbDetails->isChecked())
        ui->cbDetails->toggle();
}

void ProgressDialog::thread_fileFailed(QString filename)
{
    m_failedFiles << filename;
}

// Relies on fileFailed arriving before jobFinished for the same file. Each call removes one entry,
// so a name that failed twice is matched by two reports.
void ProgressDialog::thread_jobFinished(QString filename)
{
    // A failed file has its "failed" line; it is not also reported completed.
    if (!m_failedFiles.removeOne(filename)) {
        // Both values go into a single arg() call, so a "%1" inside a file name is not taken for a
        // place marker.
        appendLog(tr("%1 '%2' completed").arg(jobTypeName(m_worker->jobType()), filename));
        ++m_completed;
    }
    emit jobFinished(filename);
}

void ProgressDialog::thread_currentProgressChanged(int value, int maximum)
{
    m_view.current = value;
    m_view.currentMax = maximum;
    scheduleView();
}

void ProgressDialog::thread_globalProgressChanged(int value, int maximum)
{
    m_view.global = value;
    m_view.globalMax = maximum;
    m_filesTotal = maximum;
    scheduleView();
}

void ProgressDialog::thread_bytesProgressChanged(qint64 done, qint64 total)
{
    // Stored on every report, ahead of the early returns, because thread_finished needs the last
    // byte count even when the rate was not refreshed.
    m_bytesTotal = total;
    m_bytesDone = done;
    m_view.bytes = done;
    m_view.bytesTotal = total;
    scheduleView();
    if (total <= 0)
        return;
    const qint64 elapsed = m_timer.isValid() ? m_timer.elapsed() : 0;
    m_rate.add(elapsed, done);
    // The speed and time left would flicker if worked out on every report.
    if (elapsed - m_rateShownAt < kRateIntervalMs)
        return;
    // With reports at 200, 510, 900 and 1020 ms, the speed is worked out at 510 and 1020. Every
    // report still feeds m_rate.
    m_rateShownAt = elapsed;
    m_bytesPerSecond = m_rate.bytesPerSecond();
    m_msLeft = m_rate.msLeft(total);
}

void ProgressDialog::thread_canceled()
{
    ui->lGlobalInformations->setText(
        tr("Cancel requested, the process will stop after the current operation."));
}

void ProgressDialog::thread_finished()
{
    // Set first, so that isRunning() already answers false to whoever handles the signals emitted
    // below.
    m_ended = true;
    // Pending values are written before the summary; a timer firing later would put an old status
    // over the headline, and the percentage below is read from the bar.
    applyView();
    flushLog();
    const QString elapsed = formatElapsed(m_timer.isValid() ? m_timer.elapsed() : 0);
    if (m_bytesTotal > 0) {
        // What was read, at the speed of the whole run.
        const qint64 ms = m_timer.isValid() ? m_timer.elapsed() : 0;
        // Average over the run: 10,000,000 bytes in 4000 ms is 2,500,000 per second. The final -1
        // leaves out the time left.
        ui->lRate->setText(rateText(m_bytesDone, m_bytesTotal, ms > 0 ? m_bytesDone * 1000.0 / ms : -1, -1));
        ui->lRate->show();
    }
    // The headline says what came of the job: a failure is never "finished".
    const int failed = m_worker->failedFiles();
    const QString failures = tr("%1 of %2 failed").arg(failed).arg(m_filesTotal);
    if (m_worker->wasCancelled()) {
        // The bar stays where the cancel found it.
        const QProgressBar *bar = ui->pbGlobal;
        const int percent = bar->maximum() > 0 ? int(qint64(bar->value()) * 100 / bar->maximum()) : 0;
        const QString cancelled = tr("Cancelled at %1 %").arg(percent);
        ui->lCurrentInformations->setText(failed ? cancelled + QStringLiteral("; ") + failures : cancelled);
        ui->lGlobalInformations->setText(
            tr("Cancelled after %1: %2 of %3 file(s) done").arg(elapsed).arg(m_completed).arg(m_filesTotal));
    } else if (failed) {
        ui->lCurrentInformations->setText(failures);
        ui->lGlobalInformations->setText(
            tr("Ended after %1: %2 of %3 file(s) done").arg(elapsed).arg(m_completed).arg(m_filesTotal));
    } else {
        ui->lCurrentInformations->setText(QStringLiteral("Tasks finished."));
        ui->lGlobalInformations->setText(tr("All Tasks finished in %1").arg(elapsed));
    }
    ui->dbbButtons->button(QDialogButtonBox::Ok)->setEnabled(true);
    ui->dbbButtons->button(QDialogButtonBox::Cancel)->setEnabled(false);
    // This is the dialog's own signal without arguments, not QDialog::finished(int), which is
    // emitted when the dialog closes.
    emit finished();
    // A scan closes by itself after asking for the refresh; other jobs stay open so that the
    // result can be read.
    if (m_job.type == ScanUmds) {
        emit requestRefresh();
        close();
    } else if (!m_job.scanFolders.isEmpty()) {
        emit requestRefresh(); // outputs in the collection were scanned
    }
}

void ProgressDialog::on_cbDetails_toggled()
{
    // Deferred to the next turn of the event loop, so the size hints are read after the other
    // handlers of the toggle have run.
    QTimer::singleShot(0, this, &ProgressDialog::updateSpace);
}

// Without details the height shrinks to the minimum. With them it grows if needed but never
// shrinks: 300 with a hint of 420 becomes 420, while 600 stays. The dialog is then centred again
// on the parent's window, or on the primary screen if it has no parent.
void ProgressDialog::updateSpace()
{
    QRect rect = geometry();
    if (!ui->cbDetails->isChecked())
        rect.setHeight(minimumSizeHint().height());
    else
        rect.setHeight(qMax(rect.height(), sizeHint().height()));

    QPoint centre;
    if (parentWidget()) {
        const QWidget *top = parentWidget()->window();
        const QRect own = top->rect();
        centre = top->mapToGlobal(QPoint((own.left() + own.right()) / 2, (own.top() + own.bottom()) / 2));
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        centre = screen->geometry().center();
    }
    rect.moveCenter(centre);
    resize(rect.size());
    move(rect.topLeft());
}
