#pragma once

#include "core/memstick/savescan.h"
#include "core/memstick/savetransfer.h"

#include <QImage>
#include <QItemSelection>
#include <QList>
#include <QWidget>

#include <array>
#include <memory>

class QMenu;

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
    QStringList selectedPaths() const;
    // "Game (FOLDER)" of each selected save, in table order.
    QStringList selectedNames() const;
    // `copied`: the saves are copied into the trash (they lie on another drive).
    bool confirmDelete(const QStringList &names, bool copied);
    void copySaves(const QStringList &paths, const QString &destination);
    void deleteSaves(const QStringList &paths);

    std::unique_ptr<Ui::savesWidget> ui;
    std::array<QList<saveEntry>, 6> m_entries;
    SaveFileOperations *m_fileOperations = nullptr;
};
