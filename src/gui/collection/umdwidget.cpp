#include "gui/collection/umdwidget.h"
#include "ui_umdwidget.h"

#include "core/collection/umddetails.h"
#include "core/jobs/umdscan.h"
#include "core/collection/collectionimages.h"
#include "core/storage/databases.h"
#include "gui/collection/qimageviewer.h"
#include "gui/collection/umdfilterproxy.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/common/appsettings.h"
#include "gui/jobs/progressdialog.h"
#include "gui/launcher/launch.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QShortcut>
#include <QStandardItemModel>
#include <QUrl>

namespace
{
// Where the view's state lives in "quindle.ini".
const QString kHeaderKey = QStringLiteral("umd/header");
const QString kSplitterKey = QStringLiteral("umd/splitter");
const QString kShowKey = QStringLiteral("umd/show");
const QString kLastScanKey = QStringLiteral("umd/lastscan");

// In the order of the launch buttons; Enter starts the first one that is set.
constexpr Launcher::Emulator kEmulators[] = {Launcher::Emulator::Voska, Launcher::Emulator::Branto,
                                             Launcher::Emulator::Norvik, Launcher::Emulator::Kaldor,
                                             Launcher::Emulator::Fenwix};
} // namespace

umdWidget::umdWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::umdWidget>())
{
    ui->setupUi(this);
    ui->statusFilterBox->addItem(tr("All"), umdFilterProxy::ShowAll);
    ui->statusFilterBox->addItem(tr("Verified"), umdFilterProxy::ShowVerified);
    ui->statusFilterBox->addItem(tr("Not verified"), umdFilterProxy::ShowNotVerified);
    ui->statusFilterLabel->setBuddy(ui->statusFilterBox);
    ui->umdSplitter->setStretchFactor(0, 1);
    ui->umdSplitter->setStretchFactor(1, 0);
    ui->statusFilterBox->setCurrentIndex(
        qBound(0, AppSettings::instance()->value(kShowKey, 0).toInt(), ui->statusFilterBox->count() - 1));
    const QByteArray splitter = AppSettings::instance()->value(kSplitterKey).toByteArray();
    if (splitter.isEmpty() || !ui->umdSplitter->restoreState(splitter))
        ui->umdSplitter->setSizes({820, 520});

    ui->umdList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->umdList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->umdList, &QWidget::customContextMenuRequested, this, &umdWidget::showRowMenu);
    ui->umdList->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->umdList->header(), &QWidget::customContextMenuRequested, this, &umdWidget::showHeaderMenu);
    ui->umdList->installEventFilter(this);
    ui->umdList->viewport()->setAcceptDrops(true);
    ui->umdList->viewport()->installEventFilter(this);
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        ui->searchBox->setFocus(Qt::ShortcutFocusReason);
        ui->searchBox->selectAll();
    });

    connect(ui->VOSKAbutton, &QPushButton::pressed, this, &umdWidget::RunVOSKA);
    connect(ui->BRANTObutton, &QPushButton::pressed, this, &umdWidget::RunBRANTO);
    connect(ui->NORVbutton, &QPushButton::pressed, this, &umdWidget::RunNORV);
    connect(ui->KALDORbutton, &QPushButton::pressed, this, &umdWidget::RunKALDORD);
    connect(ui->FENWbutton, &QPushButton::pressed, this, &umdWidget::RunFENWIX);
}

umdWidget::~umdWidget() = default;

void umdWidget::saveViewState() const
{
    AppSettings *settings = AppSettings::instance();
    if (tableModel)
        settings->setValue(kHeaderKey, ui->umdList->header()->saveState());
    settings->setValue(kSplitterKey, ui->umdSplitter->saveState());
    settings->setValue(kShowKey, ui->statusFilterBox->currentIndex());
}

void umdWidget::scanUmds()
{
    setLaunchButtonsEnabled(false);
    ProgressDialog *dialog =
        UmdScan::start(this, AppSettings::instance()->umdfolders, AppSettings::instance()->includeSubfolders);
    connect(dialog, &ProgressDialog::finished, this, [] {
        AppSettings::instance()->setValue(kLastScanKey, QDateTime::currentDateTime());
    });
    connect(dialog, &ProgressDialog::requestRefresh, this, &umdWidget::RefreshUmd);
}

QString umdWidget::summaryText() const
{
    using CollectionImages::Status;
    int counts[4] = {0, 0, 0, 0};
    const int total = tableModel ? tableModel->rowCount() : 0;
    for (int row = 0; row < total; ++row)
        ++counts[int(tableModel->imageAt(row)->status)];
    QString text = total == 1 ? tr("1 image") : tr("%1 images").arg(total);
    text += tr(": %1 verified, %2 modified, %3 unknown, %4 damaged")
                .arg(counts[int(Status::Verified)])
                .arg(counts[int(Status::Modified)])
                .arg(counts[int(Status::Unknown)])
                .arg(counts[int(Status::Damaged)]);
    const QDateTime lastScan = AppSettings::instance()->value(kLastScanKey).toDateTime();
    if (lastScan.isValid())
        text += tr(" · last scan %1").arg(QLocale().toString(lastScan, QLocale::ShortFormat));
    return text;
}

QStringList umdWidget::selectedPaths() const
{
    QStringList paths;
    if (!selectionModel)
        return paths;
    for (const QModelIndex &index : selectionModel->selectedRows()) {
        if (const CollectionImages::Image *image = tableModel->imageAt(proxyModel->mapToSource(index).row()))
            paths << image->path;
    }
    return paths;
}

const CollectionImages::Image *umdWidget::currentImage() const
{
    const QModelIndex index = ui->umdList->currentIndex();
    return index.isValid() && tableModel ? tableModel->imageAt(proxyModel->mapToSource(index).row()) : nullptr;
}

void umdWidget::launchWith(Launcher::Emulator emulator)
{
    const QString path = ui->pathlabel->text();
    if (emulator == Launcher::Emulator::Voska)
        launchVOSKA(UmdImage, path, this);
    else
        Launcher::launch(emulator, Launcher::Browser::Umd, path, this);
}

void umdWidget::launchFirstConfigured()
{
    if (ui->pathlabel->text().isEmpty())
        return;
    const Settings settings = AppSettings::instance()->values();
    for (const Launcher::Emulator emulator : kEmulators) {
        if (!Launcher::emulatorFolder(emulator, settings).isEmpty()) {
            launchWith(emulator);
            return;
        }
    }
}

void umdWidget::showRowMenu(const QPoint &position)
{
    const QModelIndex at = ui->umdList->indexAt(position);
    if (!at.isValid())
        return;
    if (!selectionModel->isRowSelected(at.row(), at.parent()))
        ui->umdList->setCurrentIndex(at);
    const QStringList paths = selectedPaths();
    // The row under the pointer is the one whose values are copied.
    const CollectionImages::Image *image = tableModel->imageAt(proxyModel->mapToSource(at).row());
    if (paths.isEmpty() || !image)
        return;

    QMenu menu(this);
    const Settings settings = AppSettings::instance()->values();
    for (const Launcher::Emulator emulator : kEmulators) {
        if (Launcher::emulatorFolder(emulator, settings).isEmpty())
            continue;
        QAction *launch = menu.addAction(tr("Launch with %1").arg(Launcher::emulatorName(emulator)));
        launch->setEnabled(paths.size() == 1);
        connect(launch, &QAction::triggered, this, [this, emulator] { launchWith(emulator); });
    }
    if (!menu.isEmpty())
        menu.addSeparator();
    const QString folder = QFileInfo(image->path).absolutePath();
    connect(menu.addAction(tr("Open containing folder")), &QAction::triggered, this,
            [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });

    QMenu *convert = menu.addMenu(tr("Convert"));
    const auto addConversion = [&](const QString &text, JobType type, const QString &suffix) {
        QStringList files;
        for (const QString &path : paths) {
            if (QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
                files << path;
        }
        QAction *action = convert->addAction(text);
        action->setEnabled(!files.isEmpty());
        connect(action, &QAction::triggered, this, [this, type, files] { emit convertRequested(type, files); });
    };
    addConversion(tr("ISO → CSO"), ConvertIsoToCso, QStringLiteral("iso"));
    addConversion(tr("ISO → 7SO"), ConvertIsoTo7so, QStringLiteral("iso"));
    addConversion(tr("CSO → ISO"), ConvertCsoToIso, QStringLiteral("cso"));
    addConversion(tr("7SO → ISO"), Convert7soToIso, QStringLiteral("7so"));
    connect(menu.addAction(tr("Rename…")), &QAction::triggered, this, [this, paths] { emit renameRequested(paths); });
    menu.addSeparator();

    const auto addCopy = [&](const QString &text, const QString &value) {
        QAction *action = menu.addAction(text);
        action->setEnabled(!value.isEmpty());
        connect(action, &QAction::triggered, this, [value] { QGuiApplication::clipboard()->setText(value); });
    };
    addCopy(tr("Copy CRC"), image->crc32);
    addCopy(tr("Copy disc ID"), image->discId);
    addCopy(tr("Copy path"), paths.join(QLatin1Char('\n')));
    menu.exec(ui->umdList->viewport()->mapToGlobal(position));
}

void umdWidget::showHeaderMenu(const QPoint &position)
{
    if (!tableModel)
        return;
    QMenu menu(this);
    QHeaderView *header = ui->umdList->header();
    for (int column = 0; column < umdTableModel::kVisibleColumns; ++column) {
        QAction *action = menu.addAction(tableModel->headerData(column, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(column));
        // The title stays: a table without it says nothing.
        action->setEnabled(column != umdTableModel::TitleColumn);
        connect(action, &QAction::toggled, this,
                [this, column](bool shown) { ui->umdList->setColumnHidden(column, !shown); });
    }
    menu.exec(header->mapToGlobal(position));
}

bool umdWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->umdList && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            launchFirstConfigured();
            return true;
        }
    }
    if (watched == ui->umdList->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto *drag = static_cast<QDropEvent *>(event);
            if (!droppedFolders(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            const QStringList folders = droppedFolders(drop->mimeData());
            if (!folders.isEmpty()) {
                drop->acceptProposedAction();
                // After the drop has ended: a dialog inside it would hold the drag source.
                QMetaObject::invokeMethod(this, [this, folders] { addFolders(folders); }, Qt::QueuedConnection);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QStringList umdWidget::droppedFolders(const QMimeData *data)
{
    QStringList folders;
    if (!data || !data->hasUrls())
        return folders;
    for (const QUrl &url : data->urls()) {
        const QFileInfo info(url.toLocalFile());
        if (url.isLocalFile() && info.isDir())
            folders << QDir::cleanPath(info.absoluteFilePath());
    }
    return folders;
}

void umdWidget::addFolders(const QStringList &folders)
{
    QStringList current = AppSettings::instance()->umdfolders;
    QStringList added;
    for (const QString &folder : folders) {
        bool known = false;
        for (const QString &existing : std::as_const(current))
            known = known || QDir::cleanPath(QFileInfo(existing).absoluteFilePath()) == folder;
        if (!known && !added.contains(folder))
            added << folder;
    }
    if (added.isEmpty())
        return;
    QMessageBox box(QMessageBox::Question, tr("quindle"),
                    tr("Add these folders to the UMD folders and scan them?"), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setInformativeText(added.join(QLatin1Char('\n')));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    AppSettings::instance()->setUmdFolders(current + added);
    scanUmds();
}

void umdWidget::clearUmdSelection()
{
    if (selectionModel)
        selectionModel->clearSelection();
}

void umdWidget::RefreshUmd()
{
    if (tableModel) {
        // In place: the selection and the scroll position stay.
        tableModel->refresh();
        emit summaryChanged(summaryText());
        return;
    }
    tableModel = new umdTableModel(this);
    tableModel->refresh();

    proxyModel = new umdFilterProxy(this);
    proxyModel->setSourceModel(tableModel);
    proxyModel->setShow(umdFilterProxy::Show(ui->statusFilterBox->currentData().toInt()));
    proxyModel->setSearchText(ui->searchBox->text());
    connect(ui->statusFilterBox, &QComboBox::currentIndexChanged, this, [this] {
        proxyModel->setShow(umdFilterProxy::Show(ui->statusFilterBox->currentData().toInt()));
    });
    connect(ui->searchBox, &QLineEdit::textChanged, proxyModel, &umdFilterProxy::setSearchText);
    // Set before the model so that the view sorts once, ascending by game ID.
    QHeaderView *header = ui->umdList->header();
    header->setSortIndicator(umdTableModel::GameIdColumn, Qt::AscendingOrder);
    ui->umdList->setModel(proxyModel);

    // The user's widths, order, hidden columns and sort, else columns that fit
    // their contents once (from the rows in view and a few hundred more: every
    // row of a large collection would hold up the window).
    header->setSectionsMovable(true);
    header->setResizeContentsPrecision(300);
    const QByteArray state = AppSettings::instance()->value(kHeaderKey).toByteArray();
    if (state.isEmpty() || !header->restoreState(state) || header->count() != umdTableModel::ColumnCount) {
        header->setSortIndicator(umdTableModel::GameIdColumn, Qt::AscendingOrder);
        for (int column = 0; column < umdTableModel::kVisibleColumns; ++column) {
            ui->umdList->resizeColumnToContents(column);
            // Long titles and file names may be cut rather than push the other columns out of view.
            header->resizeSection(column, qMin(header->sectionSize(column), 320));
        }
    }
    for (int column = 0; column < umdTableModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    for (int column = umdTableModel::kVisibleColumns; column < umdTableModel::ColumnCount; ++column)
        ui->umdList->setColumnHidden(column, true);
    ui->umdList->setColumnHidden(umdTableModel::TitleColumn, false);
    ui->umdList->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());

    selectionModel = ui->umdList->selectionModel();
    connect(selectionModel, &QItemSelectionModel::currentChanged, this, &umdWidget::onCurrentChanged);
    ui->umdList->show();
    emit summaryChanged(summaryText());
}

void umdWidget::onCurrentChanged(const QModelIndex &index)
{
    const CollectionImages::Image *image =
        index.isValid() && tableModel ? tableModel->imageAt(proxyModel->mapToSource(index).row()) : nullptr;

    // Nothing of the previous image may stay: the launch buttons use the path shown.
    clearDetails();
    QString discId;
    if (image) {
        showGame(*image);
        showImage(*image);
        discId = image->discId;
    }
    setLaunchButtonsEnabled(!ui->pathlabel->text().isEmpty());
    fillScreenshotStrip(discId);
}

void umdWidget::clearDetails()
{
    for (QLabel *label : std::initializer_list<QLabel *>{
             ui->collectiontitlelabel, ui->collectiontypelabel, ui->collectiondiscidlabel,
             ui->collectionregionlabel, ui->collectionfwlabel, ui->publishercollectionlabel,
             ui->genrelcollectionlabel, ui->languagecollectionlabel, ui->crclabel, ui->collectionisotypelabel,
             ui->filesizelabel, ui->bootbinstatuslabel, ui->ebootbinstatuslabel, ui->pathlabel, ui->statuslabel})
        label->clear();
    ui->coverpix->clear();
    ui->screenshotpix->clear();
    ui->multiplayerlabel->clear();
    ui->descriptionTextEdit->clear();
}

QString umdWidget::statusDescription(const CollectionImages::Image &image)
{
    using CollectionImages::Status;
    QString text;
    switch (image.status) {
    case Status::Verified:
        text = tr("Verified — matches the dump '%1'").arg(image.dumpName);
        break;
    case Status::Modified:
        text = tr("Modified — disc %1, but CRC %2 matches no known dump of it").arg(image.discId, image.crc32);
        break;
    case Status::Damaged:
        text = tr("Damaged — %1").arg(image.problem);
        break;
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
    if (!image.duplicateOf.isEmpty())
        text += QLatin1Char('\n') + tr("Duplicate: the same content as %1").arg(image.duplicateOf);
    else if (image.sameContent > 0)
        text += QLatin1Char('\n') + (image.sameContent == 1
                                          ? tr("Duplicate: one other image has the same content")
                                          : tr("Duplicate: %1 other images have the same content")
                                                .arg(image.sameContent));
    return text;
}

namespace
{
// A picture the disc carries, fitted into its frame; the bytes come from the
// image and are only ever decoded.
QPixmap fitted(const QPixmap &pixmap, const QSize &frame)
{
    if (pixmap.isNull() || (pixmap.width() <= frame.width() && pixmap.height() <= frame.height()))
        return pixmap;
    return pixmap.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap discPicture(const QByteArray &png, const QSize &frame)
{
    QPixmap pixmap;
    if (png.isEmpty() || !pixmap.loadFromData(png, "PNG"))
        return QPixmap();
    return fitted(pixmap, frame);
}
} // namespace

void umdWidget::showGame(const CollectionImages::Image &image)
{
    std::optional<UmdDetails::Game> game;
    if (image.gameKey)
        game = UmdDetails::queryGame(quint32(image.gameKey));
    QString cover, ingame;
    if (game) {
        cover = UmdDetails::coverPicture(*game);
        ingame = UmdDetails::ingamePicture(*game);
        ui->collectiontitlelabel->setText(image.gameId + QStringLiteral(" - ") + game->title);
        ui->collectiontypelabel->setText(UmdDetails::typeText(game->type, game->releaseNumber));
        ui->collectionregionlabel->setText(game->region);
        ui->publishercollectionlabel->setText(game->publisher);
        ui->genrelcollectionlabel->setText(game->genre);
        ui->languagecollectionlabel->setText(game->language);
        ui->multiplayerlabel->setText(UmdDetails::multiplayerDisplay(game->multiplayer));
        ui->descriptionTextEdit->setHtml(game->description);
    } else {
        ui->collectiontitlelabel->setText(image.title);
    }
    // The release's disc ID and firmware, else what the disc says.
    ui->collectiondiscidlabel->setText(image.discId);
    ui->collectionfwlabel->setText(image.firmware);
    ui->statuslabel->setText(statusDescription(image));

    // The catalogue's pictures where there are some, then those of the thumbnails
    // folder named after the dump, else the disc's own.
    const UmdDetails::NamedPictures named =
        UmdDetails::namedPictures(AppSettings::instance()->thumbnailsFolder, image.dumpName);
    if (cover.isEmpty() || !QFileInfo::exists(cover))
        cover = named.cover;
    if (ingame.isEmpty() || !QFileInfo::exists(ingame))
        ingame = named.ingame;
    const bool haveCover = !cover.isEmpty() && QFileInfo::exists(cover);
    const bool haveIngame = !ingame.isEmpty() && QFileInfo::exists(ingame);
    CollectionImages::DiscPictures disc;
    if (!haveCover || !haveIngame)
        disc = CollectionImages::readDiscPictures(collectionDb(), image.cacheId);
    ui->coverpix->setPixmap(haveCover ? fitted(QPixmap(cover), ui->coverpix->minimumSize())
                                      : discPicture(disc.icon0, ui->coverpix->minimumSize()));
    ui->screenshotpix->setPixmap(haveIngame ? fitted(QPixmap(ingame), ui->screenshotpix->minimumSize())
                                            : discPicture(disc.pic1, ui->screenshotpix->minimumSize()));
}

void umdWidget::showImage(const CollectionImages::Image &image)
{
    ui->crclabel->setText(image.crc32);
    ui->pathlabel->setText(image.path);
    const std::optional<UmdDetails::Image> release =
        image.releaseKey ? UmdDetails::queryImage(quint32(image.releaseKey)) : std::nullopt;
    if (!release) {
        ui->filesizelabel->setText(UmdDetails::humanSize(image.fileSize));
        return;
    }
    ui->collectionisotypelabel->setText(release->isoType);
    ui->filesizelabel->setText(UmdDetails::sizeText(image.fileSize, release->fileSize.toLongLong()));
    ui->bootbinstatuslabel->setText(release->bootBinStatus);
    ui->ebootbinstatuslabel->setText(release->ebootBinStatus);
}

void umdWidget::fillScreenshotStrip(const QString &discId)
{
    auto *model = new QStandardItemModel(this);
    ui->listView->setModel(model);
    ui->listView->show();
    delete screenshotModel;
    screenshotModel = model;

    screenshotPaths.clear();
    disconnect(ui->listView, &QListView::doubleClicked, this, &umdWidget::imageClicked);

    screenshotPaths = UmdDetails::screenshotFiles(discId);
    for (const QString &file : std::as_const(screenshotPaths)) {
        auto *item = new QStandardItem(QIcon(file), QString());
        // A double click opens the viewer; there is nothing to edit.
        item->setEditable(false);
        model->appendRow(item);
    }
    if (!screenshotPaths.isEmpty())
        connect(ui->listView, &QListView::doubleClicked, this, &umdWidget::imageClicked);
}

void umdWidget::imageClicked(const QModelIndex &index)
{
    qImageViewer viewer(screenshotPaths, index.row(), this);
    viewer.exec();
}

void umdWidget::setLaunchButtonsEnabled(bool enabled)
{
    for (QPushButton *button :
         {ui->VOSKAbutton, ui->KALDORbutton, ui->BRANTObutton, ui->FENWbutton, ui->NORVbutton})
        button->setEnabled(enabled);
}

void umdWidget::RunVOSKA()
{
    launchWith(Launcher::Emulator::Voska);
}

void umdWidget::RunBRANTO()
{
    launchWith(Launcher::Emulator::Branto);
}

void umdWidget::RunNORV()
{
    launchWith(Launcher::Emulator::Norvik);
}

void umdWidget::RunKALDORD()
{
    launchWith(Launcher::Emulator::Kaldor);
}

void umdWidget::RunFENWIX()
{
    launchWith(Launcher::Emulator::Fenwix);
}
