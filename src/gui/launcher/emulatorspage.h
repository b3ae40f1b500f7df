#pragma once

#include "core/launcher/emulatordetection.h"
#include "core/launcher/emulatorentry.h"
#include "core/settings/settings.h"

#include <QWidget>

#include <functional>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

// Settings → Emulators: the user's list of emulators in their order, the built-ins among
// them. Add (by hand or an AppImage), edit, duplicate, remove, order, choose the default,
// see the exact command an entry would run (Test), and take what "Find emulators" finds.
// Nothing is stored here: the settings dialog stores list() on Save.
class EmulatorsPage : public QWidget
{
    Q_OBJECT

public:
    explicit EmulatorsPage(QWidget *parent = nullptr);

    Launcher::EmulatorList list() const { return m_list; }
    void setList(const Launcher::EmulatorList &list);
    // The settings a built-in's command and its line in the list are made with (the
    // dialog's folders as typed); AppSettings' values without one.
    void setSettingsSource(std::function<Settings()> source);
    // The game Test shows the command for (an example game unless told).
    void setSampleItem(const Launcher::LaunchItem &item);

    // Offers `found` (those not listed yet) and adds what the user ticks; the count added.
    int offer(const QList<Launcher::DetectedEmulator> &found);
    // The same on a list of its own, the question parented to `parent` (the first start).
    static int offerInto(Launcher::EmulatorList *list, const QList<Launcher::DetectedEmulator> &found,
                         QWidget *parent);

    // Replaces the entry editor (tests): true when it changed the entry. An empty
    // function restores the dialog.
    using EntryEditor = std::function<bool(QWidget *parent, Launcher::EmulatorEntry *entry)>;
    static void setEntryEditor(EntryEditor editor);
    // Replaces what "Find emulators" and the first start look at (tests).
    using Detector = std::function<QList<Launcher::DetectedEmulator>()>;
    static void setDetector(Detector detector);
    static QList<Launcher::DetectedEmulator> detect();

    int currentRow() const;
    void setCurrentRow(int row);

public slots:
    // The built-ins' lines follow their folders (the settings source is asked again).
    void settingsChanged();
    void addEntry();
    void addAppImage();
    void editEntry();
    void duplicateEntry();
    void removeEntry();
    void moveUp();
    void moveDown();
    void makeDefault();
    void testEntry();
    void findEmulators();

signals:
    void listChanged();

private:
    void refresh(int currentRow);
    void updateButtons();
    bool edit(Launcher::EmulatorEntry *entry);
    void insertEntry(const Launcher::EmulatorEntry &entry);
    Settings settings() const;
    QString describe(const Launcher::EmulatorEntry &entry, const Settings &settings) const;

    Launcher::EmulatorList m_list;
    std::function<Settings()> m_settingsSource;
    Launcher::LaunchItem m_sample;
    QListWidget *m_entries = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_duplicate = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_up = nullptr;
    QPushButton *m_down = nullptr;
    QPushButton *m_default = nullptr;
    QPushButton *m_test = nullptr;
    QPlainTextEdit *m_testOutput = nullptr;
};
