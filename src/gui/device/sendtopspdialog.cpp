/*
 * Plans and runs the copying of images to a PSP memory stick. Choosing a stick restores its saved
 * format and level, and each change of these makes a new plan, shown with one row per item.
 * Sending stores the choices, locks the controls and hands the plan to a SendRunner on a thread of
 * its own, whose signals come back by item index. Plan and rows must therefore stay unchanged
 * until the runner has finished.
 */
#include "gui/device/sendtopspdialog.h"

#include "core/common/datasize.h"
#include "core/device/safelyremove.h"
#include "gui/common/appsettings.h"
#include "gui/device/sendrunner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// In the order of the header labels set in the constructor.
enum Column { ImageColumn, NameColumn, FormatColumn, SizeColumn, NoteColumn };

// Entry i is row i of the format box; rows and formats are converted by index in both directions,
// so the box must be filled from this list.
const QList<Device::SendFormat> kFormats{Device::SendFormat::Keep, Device::SendFormat::Iso,
                                         Device::SendFormat::Cso, Device::SendFormat::Zso};

QString formatText(Device::SendFormat format)
{
    return format == Device::SendFormat::Keep ? QObject::tr("As it is (7SO and CHD as CSO)")
                                              : Device::sendFormatName(format);
}

// These words are stored in the settings and read back through parseSendFormat, so a changed
// spelling would no longer match what is saved.
QString settingsName(Device::SendFormat format)
{
    switch (format) {
    case Device::SendFormat::Iso:
        return QStringLiteral("iso");
    case Device::SendFormat::Cso:
        return QStringLiteral("cso");
    case Device::SendFormat::Zso:
        return QStringLiteral("zso");
    case Device::SendFormat::Keep:
        break;
    }
    return QStringLiteral("keep");
}
} // namespace

SendToPspDialog::SendToPspDialog(const QStringList &files, QWidget *parent)
    : QDialog(parent)
    , m_files(files)
{
    setWindowTitle(tr("Send to PSP"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_device = new QComboBox(this);
    form->addRow(tr("Memory stick:"), m_device);
    m_format = new QComboBox(this);
    for (Device::SendFormat format : kFormats)
        m_format->addItem(formatText(format));
    form->addRow(tr("Format on the PSP:"), m_format);
    m_level = new QSpinBox(this);
    m_level->setToolTip(tr("CSO: 0 to 13, 9 by default. ZSO: 0 (fast) or 1 (high)."));
    form->addRow(tr("Level:"), m_level);
    m_verify = new QCheckBox(tr("Read each file back and compare it before it takes its name"), this);
    form->addRow(QString(), m_verify);
    layout->addLayout(form);

    m_items = new QTreeWidget(this);
    m_items->setRootIsDecorated(false);
    m_items->setHeaderLabels({tr("Image"), tr("On the PSP"), tr("Format"), tr("Size"), tr("Note")});
    m_items->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_items->header()->setStretchLastSection(true);
    layout->addWidget(m_items, 1);
    m_space = new QLabel(this);
    m_space->setTextFormat(Qt::PlainText);
    m_space->setWordWrap(true);
    layout->addWidget(m_space);
    m_progress = new QProgressBar(this);
    m_progress->setVisible(false);
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto *buttons = new QDialogButtonBox(this);
    m_send = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    m_eject = buttons->addButton(tr("Safely remove"), QDialogButtonBox::ActionRole);
    m_close = buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    // Wired to the buttons themselves: the box's accepted signal is left unconnected, so Send
    // keeps the dialog open.
    connect(m_send, &QPushButton::clicked, this, &SendToPspDialog::startSending);
    connect(m_eject, &QPushButton::clicked, this, &SendToPspDialog::safelyRemove);
    connect(m_close, &QPushButton::clicked, this, &SendToPspDialog::reject);

    // Filled before the connection below, because the first item added changes the current index
    // and would run deviceChosen too early. The constructor calls it once at the end instead.
    fillDevices();
    connect(m_device, &QComboBox::currentIndexChanged, this, &SendToPspDialog::deviceChosen);
    // A new format brings its own level range and default. Setting the level may already replan
    // through the spin box; the call at the end covers the case where the number stays the same.
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] {
        const Device::SendFormat format = kFormats.value(m_format->currentIndex());
        m_level->setRange(0, Device::highestLevel(format));
        m_level->setValue(Device::defaultLevel(format));
        m_level->setEnabled(format != Device::SendFormat::Iso);
        replan();
    });
    connect(m_level, &QSpinBox::valueChanged, this, &SendToPspDialog::replan);
    deviceChosen();
    resize(760, 420);
}

// Cancelling comes first so that run() leaves its loop, as quit() only ends the event loop after
// run() has returned. The wait is needed because destroying a QThread that still runs aborts the
// program.
SendToPspDialog::~SendToPspDialog()
{
    if (m_runner)
        m_runner->cancel();
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

// The hex form of the label's UTF-8 bytes keeps slashes and other special characters out of the
// key: the label PSP gives device/505350/sendas.
QString SendToPspDialog::formatKey(const QString &label)
{
    return QStringLiteral("device/%1/sendas").arg(QString::fromLatin1(label.toUtf8().toHex()));
}

QString SendToPspDialog::levelKey(const QString &label)
{
    return QStringLiteral("device/%1/level").arg(QString::fromLatin1(label.toUtf8().toHex()));
}

void SendToPspDialog::fillDevices()
{
    m_devices = Device::findDevices(AppSettings::instance()->values().pspdevpath);
    for (const Device::PspDevice &device : m_devices) {
        // A negative figure means that the free space is not known, so none is shown.
        const QString space = device.freeBytes < 0 ? QString()
                                                   : tr(" (%1 free of %2)")
                                                         .arg(DataSize::text(device.freeBytes),
                                                              DataSize::text(device.totalBytes));
        m_device->addItem(device.label + space);
    }
    // This row has no device behind it, which is why the index checks elsewhere compare with
    // m_devices.size() and not with the number of rows.
    if (m_devices.isEmpty()) {
        m_device->addItem(tr("No PSP memory stick is plugged in"));
        m_device->setEnabled(false);
    }
}

void SendToPspDialog::deviceChosen()
{
    const int index = m_device->currentIndex();
    if (index < 0 || index >= m_devices.size()) {
        m_send->setEnabled(false);
        m_eject->setEnabled(false);
        m_space->setText(tr("Plug in a PSP memory stick (or set the PSP device path in the settings)."));
        return;
    }
    const QString label = m_devices.at(index).label;
    const QString saved = AppSettings::instance()->value(formatKey(label), QStringLiteral("keep")).toString();
    Device::SendFormat format = Device::SendFormat::Keep;
    Device::parseSendFormat(saved, &format);
    // Without the blockers the format handler would overwrite the saved level with the default and
    // plan too early. They last to the end of the method, so replan() is called by hand.
    const QSignalBlocker blockFormat(m_format);
    const QSignalBlocker blockLevel(m_level);
    m_format->setCurrentIndex(int(kFormats.indexOf(format)));
    // The range goes before the value, since setValue cuts to it: coming from a ZSO stick with the
    // range 0 to 1, a saved CSO level of 9 would end up as 1.
    m_level->setRange(0, Device::highestLevel(format));
    m_level->setValue(AppSettings::instance()->value(levelKey(label), Device::defaultLevel(format)).toInt());
    m_level->setEnabled(format != Device::SendFormat::Iso);
    m_eject->setEnabled(true);
    replan();
}

Device::SendOptions SendToPspDialog::options() const
{
    Device::SendOptions options;
    options.as = kFormats.value(m_format->currentIndex());
    options.level = m_level->value();
    // Holds for this run only; unlike the format and the level it is not saved for the stick.
    options.verify = m_verify->isChecked();
    return options;
}

void SendToPspDialog::replan()
{
    const int index = m_device->currentIndex();
    // During a run the runner's signals index into m_plan and its rows, so neither may be
    // replaced.
    if (isRunning() || index < 0 || index >= m_devices.size())
        return;
    m_plan = Device::planSend(m_devices.at(index), m_files, options());
    showPlan();
}

void SendToPspDialog::showPlan()
{
    // Rows are added in plan order, refused items included, because itemFinished finds its row by
    // the plan's index. Sorting the list would break that.
    m_items->clear();
    for (const Device::SendItem &item : std::as_const(m_plan.items)) {
        auto *row = new QTreeWidgetItem(m_items);
        row->setText(ImageColumn, QFileInfo(item.source).fileName());
        row->setToolTip(ImageColumn, item.source);
        row->setText(NameColumn, item.name);
        row->setText(FormatColumn, item.goes()
                                       ? (item.asIs ? tr("%1, copied").arg(Device::sendFormatName(item.as))
                                                    : Device::sendFormatName(item.as))
                                       : QString());
        row->setText(
            SizeColumn,
            item.goes()
                ? (item.estimated ? tr("about %1") : QStringLiteral("%1")).arg(DataSize::text(item.bytes))
                : QString());
        row->setText(NoteColumn,
                     item.goes() ? (item.renamed.isEmpty() ? QString() : tr("renamed: %1").arg(item.renamed))
                                 : tr("not sent: %1").arg(item.refused));
        if (!item.goes())
            row->setForeground(NoteColumn, palette().brush(QPalette::Disabled, QPalette::Text));
    }
    // A negative freeBefore means that the stick gave no figure. A freeAfter below zero is shown
    // as 0.
    if (m_plan.freeBefore >= 0) {
        m_space->setText(tr("%1 of %2 going; free on %3: %4 now, about %5 after.")
                             .arg(m_plan.going())
                             .arg(m_plan.items.size())
                             .arg(m_plan.device.label, DataSize::text(m_plan.freeBefore),
                                  DataSize::text(qMax<qint64>(0, m_plan.freeAfter))));
    } else {
        m_space->setText(tr("%1 of %2 going; the stick does not say how much room it has.")
                             .arg(m_plan.going())
                             .arg(m_plan.items.size()));
    }
    // Refused items have rows too, so the number going decides, not the length of the list.
    m_send->setEnabled(m_plan.going() > 0);
}

void SendToPspDialog::startSending()
{
    if (isRunning() || m_plan.going() == 0)
        return;
    // Taken once, so that the saved settings and the runner get the same values.
    const Device::SendOptions chosen = options();
    AppSettings::instance()->setValue(formatKey(m_plan.device.label), settingsName(chosen.as));
    AppSettings::instance()->setValue(levelKey(m_plan.device.label), chosen.level);
    m_sentCount = m_failedCount = 0;
    // Everything that could change the plan or unmount the stick is locked; only the close button
    // stays live, as Cancel.
    for (QWidget *widget :
         std::initializer_list<QWidget *>{m_device, m_format, m_level, m_verify, m_send, m_eject})
        widget->setEnabled(false);
    m_close->setText(tr("Cancel"));
    // Each item that goes is worth 100 steps, so three of them give a range of 0 to 300.
    m_progress->setRange(0, 100 * m_plan.going());
    m_progress->setValue(0);
    m_progress->setVisible(true);

    m_thread = new QThread(this);
    // Created without a parent, since Qt does not move an object that has one to another thread.
    // It is deleted when the thread finishes.
    m_runner = new SendRunner(m_plan.items, chosen);
    m_runner->moveToThread(m_thread);
    // The runner lives in m_thread, so run() executes there, while its signals are queued to this
    // dialog's thread, where the lambdas may touch widgets.
    connect(m_thread, &QThread::started, m_runner, &SendRunner::run);
    connect(m_thread, &QThread::finished, m_runner, &QObject::deleteLater);
    // The rows before `index` that go are done.
    const auto doneBefore = [this](int index) {
        // For a plan of one going, one refused and one going, index 2 counts 1, so at 40 percent
        // that item puts the bar at 140.
        int done = 0;
        for (int i = 0; i < index; ++i)
            done += m_plan.items.at(i).goes() ? 1 : 0;
        return done;
    };
    connect(m_runner, &SendRunner::itemStarted, this,
            [this](int index) { m_status->setText(tr("Sending %1…").arg(m_plan.items.at(index).name)); });
    connect(m_runner, &SendRunner::itemProgress, this, [this, doneBefore](int index, int percent) {
        m_progress->setValue(100 * doneBefore(index) + percent);
    });
    connect(m_runner, &SendRunner::itemFinished, this, [this](int index, bool sent, const QString &error) {
        QTreeWidgetItem *row = m_items->topLevelItem(index);
        if (sent) {
            ++m_sentCount;
            row->setText(NoteColumn, tr("sent"));
            // The parameter `sent` hides the signal of that name, hence the explicit this.
            emit this->sent(m_plan.items.at(index).target);
        } else {
            ++m_failedCount;
            row->setText(NoteColumn, tr("not sent: %1").arg(error));
        }
    });
    // Queued after the signals of the items, so the counts are complete when this runs.
    connect(m_runner, &SendRunner::finished, this, [this](bool cancelled) {
        m_thread->quit();
        // Lets run() return and the thread end before the pointers are cleared and the thread
        // object is given up for deletion.
        m_thread->wait();
        m_thread->deleteLater();
        m_thread = nullptr;
        m_runner = nullptr;
        m_close->setText(tr("Close"));
        // Only this button is unlocked again; the format, level and Send stay disabled, so one
        // dialog serves one run.
        m_eject->setEnabled(true);
        // After a failure or a cancel the bar stays where the last progress signal left it.
        if (!cancelled && m_failedCount == 0)
            m_progress->setValue(m_progress->maximum());
        m_status->setText(
            cancelled ? tr("Cancelled: %1 sent; nothing of the one being written is left.").arg(m_sentCount)
            : m_failedCount ? tr("%1 sent, %2 failed (see the list).").arg(m_sentCount).arg(m_failedCount)
                            : tr("%1 sent and on the stick.").arg(m_sentCount));
    });
    m_thread->start();
}

// Escape and the window's close button arrive here as well. During a run they only ask for a stop:
// the dialog stays open until the finished handler has put Close back, and then needs a second
// press.
void SendToPspDialog::reject()
{
    if (isRunning()) {
        m_status->setText(tr("Cancelling…"));
        // Called directly, not through a queued signal, which the runner's thread could not
        // deliver while run() is busy; the flag is atomic, so this is allowed from here.
        m_runner->cancel();
        return;
    }
    QDialog::reject();
}

void SendToPspDialog::safelyRemove()
{
    const int index = m_device->currentIndex();
    // Refused during a run, when the runner is still writing to the stick, and when the current
    // row has no device.
    if (isRunning() || index < 0 || index >= m_devices.size())
        return;
    const Device::Removal removal = Device::safelyRemove(m_devices.at(index));
    if (removal.unmounted)
        QMessageBox::information(this, tr("Safely remove"), removal.message);
    else
        QMessageBox::warning(this, tr("Safely remove"), removal.message);
}
