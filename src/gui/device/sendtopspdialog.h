#pragma once

#include "core/device/pspdevice.h"
#include "core/device/sendplan.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QThread;
class QTreeWidget;
class SendRunner;

// "Send to PSP": the plan for the chosen images on the chosen stick (what goes,
// in which format, its size, the free space before and after, what does not
// fit and why), then the sends with their progress and Cancel. The format and
// level are remembered per stick.
class SendToPspDialog : public QDialog
{
    Q_OBJECT

public:
    SendToPspDialog(const QStringList &files, QWidget *parent = nullptr);
    ~SendToPspDialog() override;

    // Settings keys of a stick's choices, by its label.
    static QString formatKey(const QString &label);
    static QString levelKey(const QString &label);

    const Device::SendPlan &plan() const { return m_plan; }

signals:
    // A file was put on a stick: the collection may look at it.
    void sent(QString path);

protected:
    void reject() override;

private:
    void fillDevices();
    void deviceChosen();
    void replan();
    void showPlan();
    void startSending();
    void safelyRemove();
    Device::SendOptions options() const;
    bool isRunning() const { return m_thread != nullptr; }

    QStringList m_files;
    QList<Device::PspDevice> m_devices;
    Device::SendPlan m_plan;
    QComboBox *m_device = nullptr;
    QComboBox *m_format = nullptr;
    QSpinBox *m_level = nullptr;
    QCheckBox *m_verify = nullptr;
    QTreeWidget *m_items = nullptr;
    QLabel *m_space = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_eject = nullptr;
    QPushButton *m_close = nullptr;
    QThread *m_thread = nullptr;
    SendRunner *m_runner = nullptr;
    int m_sentCount = 0;
    int m_failedCount = 0;
};
