#pragma once

#include "core/collection/renamerun.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <memory>

namespace Ui
{
class renamedialog;
}

// Renames image files of the UMD folders from a template of catalogue values; the
// list shows beside each file the name it would get.
class renamedialog : public QDialog
{
    Q_OBJECT

public:
    // Each list row carries the resource path of its icon here (empty: no icon).
    static constexpr int IconPathRole = Qt::UserRole + 1;
    enum Column { FileColumn = 0, NewNameColumn = 1 };

    // Lists the images of the UMD folders (and the folders below them when the
    // settings include sub-folders) as the cache knows them.
    explicit renamedialog(QWidget *parent = nullptr);
    // Lists these records of the collection: exactly the images the table lists.
    explicit renamedialog(const QList<CollectionImages::Image> &images, QWidget *parent = nullptr);
    ~renamedialog() override;

    // The files the runs renamed, old path and new path, in order.
    const QList<std::pair<QString, QString>> &renamed() const { return m_renamed; }

    // The last run: its error lines in the order they arose, and how many files it renamed.
    const QStringList &lastErrors() const { return errors; }
    int lastRenamedCount() const { return renamedCount; }

    // Ticks the rows of these files (the images chosen where the tool was opened from).
    void tickFiles(const QStringList &paths);

public slots:
    void selectallAction();
    void selectnoneAction();
    void startAction();
    // The one box at the end of a run: how many were renamed and what failed.
    void errorDialog();
    void addgameid();
    void addisonumber();
    void addtitle();
    void addextension();
    void adddiscid();
    void addregion();
    void addfw();
    void addregionsmall();
    void adddumpname();
    void addt1();
    void addt2();
    void addt3();

    // Closing is refused while a run is going (Escape and the close button end here).
    void reject() override;

private:
    void setUp();
    void buildMenus();
    void fillList(const QList<RenameRun::FileValues> &files);
    void applyMenuEntry(void (renamedialog::*slot)());
    void refreshList();
    void renameChecked(const QString &nameTemplate);
    void updatePreview();

    void appendToken(const QString &token);
    void setChecked(Qt::CheckState state);
    // Locks the template and the list while a run lets events through.
    void setRunning(bool running);

    std::unique_ptr<Ui::renamedialog> ui;
    QList<RenameRun::FileValues> m_files; // by row
    QList<RenameRun::Target> m_targets;   // by row: where a ticked file goes, and what keeps it
    bool m_fromRecords = false;
    QStringList m_recordPaths; // opened on the table's records: their files, in list order
    QList<std::pair<QString, QString>> m_renamed;
    QStringList errors;
    int renamedCount = 0;
    bool m_running = false;
};
