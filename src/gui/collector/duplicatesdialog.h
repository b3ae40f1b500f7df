#pragma once

#include "core/collection/collectionimages.h"
#include "core/collector/duplicates.h"
#include "core/containers/imagecontainer.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

// Clearing duplicates: the groups of images with one content, the copy kept by
// the user's preference in bold and the copies to go ticked (the user may untick
// them). "Clear duplicates" confirms each ticked copy holds the kept copy's
// content beyond its CRC-32 and moves it to the trash, on a thread of its own
// with progress by bytes and Cancel, then says what went, what stayed and why.
class DuplicatesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DuplicatesDialog(const QList<CollectionImages::Image> &images, QWidget *parent = nullptr);
    ~DuplicatesDialog() override;

    // Selects and scrolls to the group holding `path` (the row a menu was opened on).
    void showGroupOf(const QString &path);

    Duplicates::Preference preference() const;
    // Plans afresh and remembers the preference.
    void setPreference(const Duplicates::Preference &preference);
    const QList<Duplicates::Group> &groups() const { return m_groups; }

    // The copies ticked to go, in the groups' order.
    QStringList tickedCopies() const;
    void setTicked(const QString &path, bool ticked);

    bool isClearing() const { return m_thread != nullptr; }
    // What the last run did; the copies left unticked stay with their reason.
    const Duplicates::Outcome &outcome() const { return m_outcome; }

public slots:
    // Confirms and trashes the ticked copies (returns at once; clearingFinished follows).
    void clearDuplicates();
    // What Cancel in the progress does: the copies not yet confirmed stay.
    void cancelClearing();
    void reject() override;

signals:
    // The files moved to the trash, so that their rows go.
    void filesTrashed(const QStringList &paths);
    // The progress is up and the work about to start.
    void clearingStarted();
    void clearingFinished();

private:
    void buildWidgets();
    void restorePreference();
    void rememberPreference();
    void replan();
    void fillTree();
    void updateSummary();
    void onProgress(qint64 done, qint64 total, int group, int groups);
    void onCleared(const Duplicates::Outcome &outcome);
    void showOutcome();
    void moveCurrent(QListWidget *list, int by);

    QList<CollectionImages::Image> m_images;
    QList<Duplicates::Group> m_groups;
    QHash<QString, QString> m_formats; // by path, as read when planning
    QSet<QString> m_unticked;
    Duplicates::Outcome m_outcome;

    QTreeWidget *m_tree = nullptr;
    QListWidget *m_formatsList = nullptr;
    QListWidget *m_foldersList = nullptr;
    QCheckBox *m_foldersFirst = nullptr;
    QLabel *m_summary = nullptr;
    QPlainTextEdit *m_outcomeView = nullptr;
    QPushButton *m_clearButton = nullptr;

    std::unique_ptr<QThread> m_thread;
    QProgressDialog *m_progress = nullptr;
    CancelFlag m_cancel{false};
    bool m_closeWhenDone = false;
};
