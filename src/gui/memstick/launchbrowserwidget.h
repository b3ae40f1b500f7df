#pragma once

#include "core/launcher/launcher.h"

#include <QImage>
#include <QList>
#include <QModelIndex>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QPushButton;
class QTableView;

// What the applications and demos tabs share: a table of one source's entries
// read off the GUI thread, the selected entry, and the buttons that start an
// emulator on it.
class LaunchBrowserWidget : public QWidget
{
    Q_OBJECT

public:
    // The launch path of the current row; empty again whenever the table is reloaded.
    QString selectedPath() const { return m_selectedPath; }

public slots:
    void onCurrentChanged(const QModelIndex &current);
    // With no row selected these do nothing, not even complain about a missing emulator.
    void RunVOSKA();
    void RunFENWIX();
    void RunBRANTO();
    void RunNORV();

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
        QStringList headers; // "Icon" first
        QList<int> widths;   // one per header
        const char *context; // translation context of the headers
    };

    LaunchBrowserWidget(Launcher::Browser browser, QWidget *parent);
    void bindForm(const Form &form);

    // Reloads the table. `open` (on the GUI thread, may show a box) gives the
    // source's folder or says it cannot be read; `scan` lists it off the GUI thread.
    // A source that cannot be read puts the selector back on "None".
    void reload(bool isSource, const std::function<bool(QString *folder)> &open,
                const std::function<QList<Row>(const QString &folder)> &scan);

private:
    // Without a source: the headers alone.
    void installRows(const QList<Row> &rows, bool fromSource);

    Launcher::Browser m_browser;
    Form m_form;
    QString m_selectedPath;
};
