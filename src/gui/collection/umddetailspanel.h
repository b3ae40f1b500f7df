#pragma once

#include "core/collection/collectionimages.h"
#include "core/collection/detailsloader.h"
#include "core/launcher/launcher.h"

#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class QMenu;
class QPushButton;
class QToolButton;
class QStandardItemModel;
class QThread;

namespace Ui
{
class UmdDetailsPanel;
}

// The details of one image of the UMD tab: what its record says at once, then
// what the catalogue, the picture folders and the disc add, read off the GUI
// thread (a late answer for a record no longer shown is dropped). It keeps a
// copy of the record it shows, and its launch buttons ask for that record.
class UmdDetailsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit UmdDetailsPanel(QWidget *parent = nullptr);
    ~UmdDetailsPanel() override;

    // Shows a record, or nothing. Showing the same record again with other values
    // (a rescan, a rename, a new catalogue) refreshes what it says.
    void showImage(const CollectionImages::Image *image);
    // Reads the details again (the settings or the catalogue changed).
    void reload();
    // The catalogue to read from (after an import replaced it).
    void setCatalogueFile(const QString &catalogueFile);
    // The record shown; nullopt when none is.
    const std::optional<CollectionImages::Image> &shownImage() const { return m_image; }

    // "Verified — matches the dump '…'" and the like.
    static QString statusDescription(const CollectionImages::Image &image);

    // True while details are being read for the record shown.
    bool isLoading() const { return m_loading; }

signals:
    void launchRequested(Launcher::Emulator emulator);
    // "Play": with the entry `entryId`, or (empty) the game's own emulator.
    void playRequested(const QString &entryId);
    // The details of the record shown have been read and shown.
    void detailsShown();

private:
    void clear();
    void showRecord(const CollectionImages::Image &image);
    void request();
    void onLoaded(const UmdDetails::Loaded &details);
    void openViewer(int row);
    void setLaunchButtonsEnabled(bool enabled);
    void fillPlayMenu();
    void ensureLoader();

    std::unique_ptr<Ui::UmdDetailsPanel> ui;
    std::optional<CollectionImages::Image> m_image;
    QStringList m_screenshots;
    QStandardItemModel *m_screenshotModel = nullptr;
    QThread *m_thread = nullptr;
    DetailsLoader *m_loader = nullptr; // lives on m_thread
    quint64 m_generation = 0;
    bool m_loading = false;
    QToolButton *m_playButton = nullptr;
    QMenu *m_playMenu = nullptr;
};
