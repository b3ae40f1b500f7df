#pragma once

#include "core/memstick/savescan.h"
#include "core/memstick/savetransfer.h"

#include <QHash>
#include <QImage>
#include <QItemSelection>
#include <QList>
#include <QPair>
#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

namespace Ui
{
class savesWidget;
}

// The "Saves" tab: the save folders of one memory-stick source, with copy and delete.
class savesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit savesWidget(QWidget *parent = nullptr);
    ~savesWidget() override;

    // Fills a context menu for the current selection; false when nothing is selected.
    bool populateContextMenu(QMenu *menu) const;
    // Carries out the context-menu choice with this text.
    void runMenuChoice(const QString &text);
    // Asks, naming the selected saves and where they go, and moves them to the trash
    // (the Delete button and key); those that cannot go there are deleted for good
    // only after a second question.
    void deleteSelected();

    // Shows source `source` with only the saves of one game (save folders begin with its
    // disc ID) until "Show all" is pressed; an empty disc ID shows all.
    void showSavesOf(const QString &discId, int source);
    QString gameFilter() const { return m_gameFilter; }
    // The sources the selector offers (MemoryStickSource index and text), "None" left out:
    // for a menu of where to look for a game's saves.
    QList<QPair<int, QString>> sources() const;
    // The MemoryStickSource shown.
    int currentSource() const;

    // Replaces the file operations of copies (tests make them fail); nullptr restores the real ones.
    void setFileOperations(SaveFileOperations *operations) { m_fileOperations = operations; }

public slots:
    void RefreshSaveTable(int index);
    void onSelectionChanged(const QItemSelection &selected);
    void showCollectionContextMenu(const QPoint &pos);

private:
    // `quiet`: a source that cannot be opened is not reported (the one restored at start).
    bool loadSaveSource(int index, bool quiet = false);
    void installEmptyModel();
    void buildTable(const QList<saveEntry> &entries);
    // Shows source `index`; `restoring` (the source of the last run) reports nothing
    // and remembers nothing when it cannot be opened.
    void showSource(int index, bool restoring);
    void updateButtons();
    void applyGameFilter();
    // The dated copies of the game the table is narrowed to, beside its saves.
    void refreshBackups();
    // Asks, then puts the chosen copy's saves back into the source shown.
    void restoreChosenBackup();
    // Puts the selector on a source without loading it.
    void selectSource(int source);
    // The selected rows that are shown.
    QModelIndexList selectedRows() const;
    QStringList selectedPaths() const;
    // "Game (FOLDER)" of each selected save, in table order.
    QStringList selectedNames() const;
    // `copied`: the saves are copied into the trash (they lie on another drive).
    bool confirmDelete(const QStringList &names, bool copied);
    void copySaves(const QStringList &paths, const QString &destination);
    void deleteSaves(const QStringList &paths);

    std::unique_ptr<Ui::savesWidget> ui;
    QList<int> m_sources; // the MemoryStickSource of each selector entry, None first
    QHash<int, QList<saveEntry>> m_entries;
    SaveFileOperations *m_fileOperations = nullptr;
    QString m_gameFilter; // a disc ID; empty: every save
    QLabel *m_filterLabel = nullptr;
    QPushButton *m_showAll = nullptr;
    QLabel *m_backupsLabel = nullptr;
    QListWidget *m_backupList = nullptr;
    QPushButton *m_restoreButton = nullptr;
};
