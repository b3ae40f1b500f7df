#pragma once

#include "core/launcher/launcher.h"
#include "gui/memstick/browsertable.h"

#include <QImage>
#include <QList>
#include <QModelIndex>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QGridLayout;
class QToolButton;
class QMenu;
class QPushButton;
class QTableView;

// What the applications and demos tabs share: a table of one source's entries
// read off the GUI thread, the selected entry, the buttons and the context menu
// that start an emulator on it, and the source remembered across restarts.
class LaunchBrowserWidget : public QWidget
{
    Q_OBJECT

public:
    // The launch path of the current row; empty again whenever the table is reloaded.
    QString selectedPath() const { return m_selectedPath; }

    // Fills a context menu for the selected entry: a launch with each emulator of the
    // user's offered for EBOOTs and each built-in whose folder is set, and its containing
    // folder; false when no entry is selected.
    bool populateContextMenu(QMenu *menu);
    // Starts the selected entry with an emulator entry (empty: the default for EBOOTs).
    void launchWithEntry(const QString &entryId);

public slots:
    void onCurrentChanged(const QModelIndex &current);
    // With no row selected these do nothing, not even complain about a missing emulator.
    void RunVOSKA();
    void RunFENWIX();
    void RunBRANTO();
    void RunNORV();
    // Shows the selected entry's folder in the desktop's file manager.
    void openContainingFolder();
    void showContextMenu(const QPoint &pos);

protected:
    struct Row {
        QImage icon;
        QStringList texts; // the visible columns after the icon
        QString path;      // what Run starts
    };
    struct Form {
        QTableView *table = nullptr;
        QComboBox *sources = nullptr;
        QList<QPushButton *> runButtons;
        QStringList headers;               // "Icon" first
        QList<int> widths;                 // one per header
        const char *context;               // translation context of the headers
        QList<int> sourceList;             // the MemoryStickSource of each selector entry, None first
        QString rememberedUnder;           // the "quindle.ini" key of the source shown last
        QGridLayout *buttonGrid = nullptr; // where the Play button goes, beside the others
    };

    LaunchBrowserWidget(Launcher::Browser browser, QWidget *parent);
    // Fills the source selector; call once the form is set up.
    void bindForm(const Form &form);
    // The MemoryStickSource of a selector entry.
    int sourceAt(int position) const;
    // Shows the source remembered from the last run through `refresh` (the tab's
    // reload slot, given the selector's index). A remembered source that cannot be
    // opened now (an unplugged device) shows nothing, silently, and stays remembered.
    void restoreSource(const std::function<void(int)> &refresh);

    // Reloads the table with the selector's entry `position`. `open` gives the
    // source's folder or why it cannot be read; `scan` lists it off the GUI thread.
    // A source that cannot be read is reported and puts the selector back on "None".
    void reload(int position, const std::function<BrowserTable::SourceCheck()> &open,
                const std::function<QList<Row>(const QString &folder)> &scan);

private:
    // Without a source: the headers alone.
    void installRows(const QList<Row> &rows, bool fromSource);
    // A built-in's button: its entry, like every other start.
    void launch(Launcher::Emulator emulator);
    void fillPlayMenu();

    Launcher::Browser m_browser;
    Form m_form;
    QString m_selectedPath;
    QToolButton *m_play = nullptr;
    bool m_restoring = false;
};
