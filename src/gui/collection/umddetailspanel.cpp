/*
 * Fills the panel in two passes. showRecord() writes at once what the record itself holds;
 * request() then sends a copy of the record to a loader on a thread of its own, and onLoaded()
 * adds the answer. The two passes are tied by m_generation, which goes up with each request and
 * when the panel is emptied, so that an answer with an older number is dropped. The loader and its
 * thread start with the first request, and the destructor stops them before the panel goes. The
 * launch buttons and the menu emit signals and start nothing themselves.
 */
#include "gui/collection/umddetailspanel.h"
#include "ui_umddetailspanel.h"

#include "core/collection/umddetails.h"
#include "core/common/plaintext.h"
#include "core/storage/databases.h"
#include "core/storage/sqlitefile.h"
#include "gui/collection/qimageviewer.h"
#include "gui/common/appsettings.h"
#include "gui/launcher/gamelauncher.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyle>
#include <QThread>
#include <QToolButton>

using CollectionImages::Image;
using CollectionImages::Status;

UmdDetailsPanel::UmdDetailsPanel(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::UmdDetailsPanel>())
{
    // A signal that crosses threads is queued with copies of its arguments, which needs their
    // types known to Qt's metatype system. This comes before ensureLoader() makes that connection.
    qRegisterMetaType<UmdDetails::Request>();
    qRegisterMetaType<UmdDetails::Loaded>();
    ui->setupUi(this);
    // The details scroll rather than hold the window taller than a small screen.
    auto *scroll = new QScrollArea(ui->tab_5);
    scroll->setObjectName(QStringLiteral("detailsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The item the layout gives back is ours to free.
    const std::unique_ptr<QLayoutItem> replaced(
        ui->horizontalLayout_4->replaceWidget(ui->groupBox_2, scroll));
    // Only after the swap: setWidget() gives the group box a new parent, which takes it out of the
    // layout, and replaceWidget() would then find nothing to replace.
    scroll->setWidget(ui->groupBox_2);
    // As wide as the details need, so that nothing scrolls sideways.
    scroll->setMinimumWidth(ui->groupBox_2->minimumSizeHint().width() +
                            scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // Titles, names and paths come from discs, DATs and file names: never markup.
    for (QLabel *label : findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    // A text edit and not a QLabel, so the loop above does not reach it.
    ui->multiplayerlabel->setAcceptRichText(false);

    m_screenshotModel = new QStandardItemModel(this);
    ui->listView->setModel(m_screenshotModel);
    // The row number serves as the index into m_screenshots, so model and list must be filled and
    // emptied together.
    connect(ui->listView, &QListView::doubleClicked, this,
            [this](const QModelIndex &index) { openViewer(index.row()); });

    const std::pair<QPushButton *, Launcher::Emulator> buttons[] = {
        {ui->VOSKAbutton, Launcher::Emulator::Voska},
        {ui->BRANTObutton, Launcher::Emulator::Branto},
        {ui->NORVbutton, Launcher::Emulator::Norvik},
        {ui->KALDORbutton, Launcher::Emulator::Kaldor},
        {ui->FENWbutton, Launcher::Emulator::Fenwix}};
    for (const auto &[button, emulator] : buttons) {
        // A plain copy, since a lambda cannot capture a structured binding before C++20.
        const Launcher::Emulator which = emulator;
        connect(button, &QPushButton::pressed, this, [this, which] {
            if (m_image)
                emit launchRequested(which);
        });
    }
    // One button that plays the game with its own emulator, and a menu of every entry.
    m_playButton = new QToolButton(this);
    m_playButton->setText(tr("Play"));
    m_playButton->setObjectName(QStringLiteral("playButton"));
    m_playButton->setToolTip(tr("Start the game with its emulator; the arrow lists every emulator"));
    m_playButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_playButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_playButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_playMenu = new QMenu(m_playButton);
    // Filled each time it opens, so that it follows the record and the emulator entries of that
    // moment.
    connect(m_playMenu, &QMenu::aboutToShow, this, &UmdDetailsPanel::fillPlayMenu);
    m_playButton->setMenu(m_playMenu);
    connect(m_playButton, &QToolButton::clicked, this, [this] {
        if (m_image)
            emit playRequested(QString());
    });
    // On a row of its own above the five emulator buttons, which fill theirs.
    auto *playRow = new QHBoxLayout;
    playRow->addWidget(m_playButton);
    playRow->addStretch(1);
    ui->detailsLayout->insertLayout(ui->detailsLayout->indexOf(ui->launchButtonsLayout), playRow);
    // No record is shown yet. The call has to wait until m_playButton exists, because it is
    // switched along with the five others.
    setLaunchButtonsEnabled(false);
}

// Builds the menu anew. clear() deletes the actions the menu owns, and their connections go with
// them, so nothing piles up from one opening to the next. Without a record the menu stays empty;
// without a launcher it holds the plain "Play" alone.
void UmdDetailsPanel::fillPlayMenu()
{
    m_playMenu->clear();
    if (!m_image)
        return;
    // Bold as the default entry: it emits the same empty id as a click on the button itself.
    QAction *play = m_playMenu->addAction(tr("Play"));
    QFont bold = play->font();
    bold.setBold(true);
    play->setFont(bold);
    connect(play, &QAction::triggered, this, [this] { emit playRequested(QString()); });
    GameLauncher *launcher = GameLauncher::instance();
    if (!launcher)
        return;
    const QList<Launcher::EmulatorEntry> entries = launcher->offeredEntries(Launcher::Browser::Umd);
    if (!entries.isEmpty())
        m_playMenu->addSeparator();
    for (const Launcher::EmulatorEntry &entry : entries) {
        QAction *action = m_playMenu->addAction(tr("Play with %1").arg(entry.name));
        // Captured by value: the list of entries is gone by the time the action is triggered.
        const QString id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { emit playRequested(id); });
    }
}

UmdDetailsPanel::~UmdDetailsPanel()
{
    if (m_thread) {
        // The largest quint64, above the numbers request() counts up to. It is a direct call from
        // this thread; a queued one would wait behind the very load it is meant to overtake.
        m_loader->supersede(~quint64(0));
        m_thread->quit();
        // The thread is a child of this widget, and Qt aborts the program when a QThread is
        // destroyed while it still runs.
        m_thread->wait();
    }
}

// Starts the thread and its loader once; later calls return at the first line. request() calls it
// before it touches m_loader.
void UmdDetailsPanel::ensureLoader()
{
    if (m_thread)
        return;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("details"));
    // Made without a parent, since moveToThread() refuses an object that has one. The connection
    // to finished below frees it instead.
    m_loader = new DetailsLoader(SqliteFile::fileOf(gameDb()), SqliteFile::fileOf(collectionDb()));
    m_loader->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_loader, &QObject::deleteLater);
    // The panel lives on the GUI thread, so the signal arrives queued and onLoaded() may touch
    // widgets.
    connect(m_loader, &DetailsLoader::loaded, this, &UmdDetailsPanel::onLoaded);
    m_thread->start();
}

void UmdDetailsPanel::setCatalogueFile(const QString &catalogueFile)
{
    if (!m_thread)
        return; // read when the loader starts
    // Runs on the loader's thread, after the loads already posted to it. The record on show is not
    // read again by this; that takes a reload().
    QMetaObject::invokeMethod(
        m_loader, [loader = m_loader, catalogueFile] { loader->setCatalogueFile(catalogueFile); });
}

// Ends in one of four ways: no record empties the panel, an equal one changes nothing, one that
// differs only in fields such as its status is written anew, and one that differs in a field
// compared below is also requested from the loader.
void UmdDetailsPanel::showImage(const Image *image)
{
    if (!image) {
        m_image.reset();
        // Nothing is requested here, but the new number makes an answer still on its way out of
        // date.
        ++m_generation;
        m_loading = false;
        clear();
        setLaunchButtonsEnabled(false);
        return;
    }
    if (m_image && *m_image == *image)
        return;
    // Compared before m_image is overwritten. A scan that changes nothing but the status keeps the
    // pictures, while a new sha1 or dumpName has everything read again.
    const bool sameFile = m_image && m_image->path == image->path && m_image->gameKey == image->gameKey &&
                          m_image->releaseKey == image->releaseKey && m_image->cacheId == image->cacheId &&
                          m_image->discId == image->discId && m_image->dumpName == image->dumpName &&
                          m_image->crc32 == image->crc32 && m_image->sha1 == image->sha1;
    m_image = *image;
    showRecord(*image);
    // A record whose catalogue side and pictures are those shown keeps them.
    if (!sameFile)
        request();
}

// Goes round the comparison in showImage(), which would return early because the record is the
// same. Without a record there is nothing to read.
void UmdDetailsPanel::reload()
{
    if (m_image) {
        showRecord(*m_image);
        request();
    }
}

void UmdDetailsPanel::clear()
{
    for (QLabel *label : std::initializer_list<QLabel *>{
             ui->collectiontitlelabel, ui->collectiontypelabel, ui->collectiondiscidlabel,
             ui->collectionregionlabel, ui->collectionfwlabel, ui->publishercollectionlabel,
             ui->genrelcollectionlabel, ui->languagecollectionlabel, ui->crclabel, ui->collectionisotypelabel,
             ui->filesizelabel, ui->bootbinstatuslabel, ui->ebootbinstatuslabel, ui->pathlabel,
             ui->statuslabel})
        label->clear();
    ui->coverpix->clear();
    ui->screenshotpix->clear();
    ui->multiplayerlabel->clear();
    ui->descriptionTextEdit->clear();
    // Model and path list are emptied together, so that no row is left pointing past the end of
    // m_screenshots.
    m_screenshotModel->clear();
    m_screenshots.clear();
}

// Writes the fields that need no reading. A record without a gameId shows its title alone, any
// other "gameId - title"; onLoaded() may replace title, region and size later.
void UmdDetailsPanel::showRecord(const Image &image)
{
    // What the record knows is shown at once; the catalogue's words follow.
    ui->collectiontitlelabel->setText(
        image.gameId.isEmpty() ? image.title : image.gameId + QStringLiteral(" - ") + image.title);
    ui->collectiondiscidlabel->setText(image.discId);
    ui->collectionfwlabel->setText(image.firmware);
    ui->collectionregionlabel->setText(image.region);
    ui->statuslabel->setText(statusDescription(image));
    ui->crclabel->setText(image.crc32);
    ui->crclabel->setToolTip(image.sha1.isEmpty() ? QString() : tr("SHA-1 %1").arg(image.sha1));
    ui->pathlabel->setText(PlainText::line(image.path));
    ui->filesizelabel->setText(UmdDetails::sizeText(image.fileSize, image.releaseSize));
    // The file of an offline image cannot be reached, so there is nothing to start.
    setLaunchButtonsEnabled(!image.offline);
}

// Needs a record in m_image, which both callers make sure of. The fields that the catalogue alone
// fills are emptied, so that the former record's words do not stand beside the new title; the
// pictures stay until the answer replaces them.
void UmdDetailsPanel::request()
{
    ensureLoader();
    ++m_generation;
    m_loading = true;
    for (QLabel *label : {ui->collectiontypelabel, ui->publishercollectionlabel, ui->genrelcollectionlabel,
                          ui->languagecollectionlabel, ui->collectionisotypelabel, ui->bootbinstatuslabel,
                          ui->ebootbinstatuslabel})
        label->clear();
    ui->multiplayerlabel->clear();
    ui->descriptionTextEdit->clear();
    UmdDetails::Request request;
    request.generation = m_generation;
    // A copy, so the loader's thread never reads m_image. The settings and widget sizes below are
    // read here for the same reason: they belong to the GUI thread.
    request.image = *m_image;
    request.thumbnailsFolder = AppSettings::instance()->thumbnailsFolder;
    request.coverFrame = ui->coverpix->minimumSize();
    request.ingameFrame = ui->screenshotpix->minimumSize();
    // Twice the icon size, so icons of 100 by 100 ask for 200 by 200. A view with no icon size set
    // gives an invalid QSize, hence the fixed fallback.
    request.thumbnailFrame =
        ui->listView->iconSize().isValid() ? ui->listView->iconSize() * 2 : QSize(256, 256);
    // Called directly and before the load is posted, so that the loader learns the new number even
    // while it works on an older request.
    m_loader->supersede(m_generation);
    QMetaObject::invokeMethod(m_loader, [loader = m_loader, request] { loader->load(request); });
}

void UmdDetailsPanel::onLoaded(const UmdDetails::Loaded &details)
{
    // With record A requested as 5 and record B as 6, the answer numbered 5 is dropped here.
    // m_loading is left alone, because the newer request is still open or showImage() has already
    // reset it.
    if (details.generation != m_generation || !m_image || details.path != m_image->path)
        return;
    m_loading = false;
    const Image &image = *m_image;
    // Without a catalogue entry the title and region that showRecord() wrote remain.
    if (details.game) {
        const UmdDetails::Game &game = *details.game;
        ui->collectiontitlelabel->setText(image.gameId + QStringLiteral(" - ") + game.title);
        ui->collectiontypelabel->setText(UmdDetails::typeText(game.type, game.releaseNumber));
        ui->collectionregionlabel->setText(game.region);
        ui->publishercollectionlabel->setText(game.publisher);
        ui->genrelcollectionlabel->setText(game.genre);
        ui->languagecollectionlabel->setText(game.language);
        ui->multiplayerlabel->setPlainText(UmdDetails::multiplayerDisplay(game.multiplayer));
        // The catalogue's summary is markup the catalogue builder wrote, its values escaped.
        ui->descriptionTextEdit->setHtml(game.description);
    }
    if (details.release) {
        ui->collectionisotypelabel->setText(details.release->isoType);
        // The size again, now against the catalogue's figure; toLongLong() gives 0 for text that
        // is no number.
        ui->filesizelabel->setText(
            UmdDetails::sizeText(image.fileSize, details.release->fileSize.toLongLong()));
        ui->bootbinstatuslabel->setText(details.release->bootBinStatus);
        ui->ebootbinstatuslabel->setText(details.release->ebootBinStatus);
    }
    // The loader hands over QImages, since pixmaps are made on the GUI thread. A null image
    // becomes a null pixmap and leaves the label empty.
    ui->coverpix->setPixmap(QPixmap::fromImage(details.cover));
    ui->screenshotpix->setPixmap(QPixmap::fromImage(details.ingame));

    m_screenshotModel->clear();
    // Paths and thumbnails have to be in the same order, because openViewer() takes the row as an
    // index into the paths.
    m_screenshots = details.screenshots;
    for (const QImage &thumbnail : details.screenshotThumbnails) {
        auto *item = new QStandardItem(QIcon(QPixmap::fromImage(thumbnail)), QString());
        // A double click opens the viewer; there is nothing to edit.
        item->setEditable(false);
        m_screenshotModel->appendRow(item);
    }
    emit detailsShown();
}

// An invalid index gives row -1, which the range check turns away. exec() runs its own event loop
// until the viewer is closed.
void UmdDetailsPanel::openViewer(int row)
{
    if (row < 0 || row >= m_screenshots.size())
        return;
    qImageViewer viewer(m_screenshots, row, this);
    viewer.exec();
}

void UmdDetailsPanel::setLaunchButtonsEnabled(bool enabled)
{
    for (QPushButton *button :
         {ui->VOSKAbutton, ui->KALDORbutton, ui->BRANTObutton, ui->FENWbutton, ui->NORVbutton})
        button->setEnabled(enabled);
    m_playButton->setEnabled(enabled);
}

// Puts the state into one sentence and adds a line for each further fact. The pending states are
// tested first: while a check is still to come, image.status is not the final word. A duplicate
// CHD on an unreachable folder gives four lines.
QString UmdDetailsPanel::statusDescription(const Image &image)
{
    QString text;
    if (image.identifiedByHeader) {
        text = tr("Identified by header — its SHA-1 names the dump '%1'; the content is being checked")
                   .arg(image.dumpName);
    } else if (image.awaitingHash) {
        text = tr("Being checked — its CRC names the dump '%1'; its SHA-1 is being computed").arg(image.dumpName);
    } else if (!image.scanned) {
        text = tr("Not scanned yet — the scan reads this file soon");
    } else {
        switch (image.status) {
        case Status::Verified:
            text = tr("Verified — size and SHA-1 match the dump '%1'").arg(image.dumpName);
            break;
        case Status::CrcCollision:
            text = tr("CRC collision — not this dump: CRC %1 is a known dump's, but the content's SHA-1 is not")
                       .arg(image.crc32);
            break;
        case Status::Modified:
            // The arg() with two values fills both places in one pass, so a "%2" inside a disc ID
            // would not be taken for a place.
            text = tr("Modified — disc %1, but CRC %2 matches no known dump of it")
                       .arg(image.discId, image.crc32);
            break;
        case Status::Damaged:
            text = tr("Damaged — %1").arg(image.problem);
            break;
        // Three cases, by how far the reading got: no CRC at all, a CRC but no disc ID, or both
        // without a match.
        case Status::Unknown:
            if (image.crc32.isEmpty())
                text = tr("Unknown — the image could not be read");
            else if (image.discId.isEmpty())
                text = tr("Unknown — CRC %1 matches no known dump and the disc gives no ID").arg(image.crc32);
            else
                text = tr("Unknown — CRC %1 matches no known dump, and the catalogue does not know disc %2")
                           .arg(image.crc32, image.discId);
            break;
        }
    }
    if (!image.duplicateOf.isEmpty())
        text += QLatin1Char('\n') +
                tr("Duplicate: the same content as %1").arg(PlainText::line(image.duplicateOf));
    else if (image.sameContent > 0)
        text += QLatin1Char('\n') +
                (image.sameContent == 1
                     ? tr("Duplicate: one other image has the same content")
                     : tr("Duplicate: %1 other images have the same content").arg(image.sameContent));
    if (image.format == QLatin1String("CHD"))
        text += QLatin1Char('\n') + (image.playsBadly.isEmpty()
                                         ? tr("CHD: PPSSPP plays it well")
                                         : tr("CHD: PPSSPP plays it badly — %1").arg(image.playsBadly));
    // The folder is the path up to its last slash: "/games/umd/a.iso" gives "/games/umd". Without
    // a slash lastIndexOf() is -1, and left() then returns the whole path.
    if (image.offline)
        text += QLatin1Char('\n') +
                tr("Offline — its folder cannot be reached: %1")
                    .arg(PlainText::line(image.path.left(image.path.lastIndexOf(QLatin1Char('/')))));
    return text;
}
