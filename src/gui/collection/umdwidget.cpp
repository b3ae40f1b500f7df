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

#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QFileInfo>
#include <QStandardItemModel>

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
    connect(ui->VOSKAbutton, &QPushButton::pressed, this, &umdWidget::RunVOSKA);
    connect(ui->BRANTObutton, &QPushButton::pressed, this, &umdWidget::RunBRANTO);
    connect(ui->NORVbutton, &QPushButton::pressed, this, &umdWidget::RunNORV);
    connect(ui->KALDORbutton, &QPushButton::pressed, this, &umdWidget::RunKALDORD);
    connect(ui->FENWbutton, &QPushButton::pressed, this, &umdWidget::RunFENWIX);
}

umdWidget::~umdWidget() = default;

void umdWidget::scanUmds()
{
    setLaunchButtonsEnabled(false);
    ProgressDialog *dialog =
        UmdScan::start(this, AppSettings::instance()->umdfolders, AppSettings::instance()->includeSubfolders);
    connect(dialog, &ProgressDialog::requestRefresh, this, &umdWidget::RefreshUmd);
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
        return;
    }
    tableModel = new umdTableModel(this);
    tableModel->refresh();

    proxyModel = new umdFilterProxy(this);
    proxyModel->setSourceModel(tableModel);
    connect(ui->statusFilterBox, &QComboBox::currentIndexChanged, this, [this] {
        proxyModel->setShow(umdFilterProxy::Show(ui->statusFilterBox->currentData().toInt()));
    });
    // Set before the model so that the view sorts once, ascending by game ID.
    ui->umdList->header()->setSortIndicator(umdTableModel::GameIdColumn, Qt::AscendingOrder);
    ui->umdList->setModel(proxyModel);
    ui->umdList->sortByColumn(umdTableModel::GameIdColumn, Qt::AscendingOrder);

    QHeaderView *header = ui->umdList->header();
    // Sized from the rows in view and a few hundred more, not from every row: a
    // large collection would hold up the window on each change.
    header->setResizeContentsPrecision(300);
    for (int column = 0; column < umdTableModel::kVisibleColumns; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    for (int column = umdTableModel::kVisibleColumns; column < umdTableModel::ColumnCount; ++column)
        ui->umdList->setColumnHidden(column, true);

    selectionModel = ui->umdList->selectionModel();
    connect(selectionModel, &QItemSelectionModel::currentChanged, this, &umdWidget::onCurrentChanged);
    ui->umdList->show();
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
        text += QLatin1Char('\n') + tr("Duplicate: %n other image(s) have the same content", nullptr,
                                        image.sameContent);
    return text;
}

namespace
{
// A picture the disc carries, fitted into its frame; the bytes come from the
// image and are only ever decoded.
QPixmap discPicture(const QByteArray &png, const QSize &frame)
{
    QPixmap pixmap;
    if (png.isEmpty() || !pixmap.loadFromData(png, "PNG"))
        return QPixmap();
    return pixmap.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
        ui->collectiontypelabel->setText(game->type + QStringLiteral(" ( releaseNumber: ") +
                                         game->releaseNumber + QStringLiteral(")"));
        ui->collectionregionlabel->setText(game->region);
        ui->publishercollectionlabel->setText(game->publisher);
        ui->genrelcollectionlabel->setText(game->genre);
        ui->languagecollectionlabel->setText(game->language);
        ui->multiplayerlabel->setText(UmdDetails::multiplayerText(game->multiplayer));
        ui->descriptionTextEdit->setHtml(game->description);
    } else {
        ui->collectiontitlelabel->setText(image.title);
    }
    // The release's disc ID and firmware, else what the disc says.
    ui->collectiondiscidlabel->setText(image.discId);
    ui->collectionfwlabel->setText(image.firmware);
    ui->statuslabel->setText(statusDescription(image));

    // The catalogue's pictures where there are some, else the disc's own.
    const bool haveCover = !cover.isEmpty() && QFileInfo::exists(cover);
    const bool haveIngame = !ingame.isEmpty() && QFileInfo::exists(ingame);
    CollectionImages::DiscPictures disc;
    if (!haveCover || !haveIngame)
        disc = CollectionImages::readDiscPictures(collectionDb(), image.cacheId);
    ui->coverpix->setPixmap(haveCover ? QPixmap(cover)
                                      : discPicture(disc.icon0, ui->coverpix->minimumSize()));
    ui->screenshotpix->setPixmap(haveIngame ? QPixmap(ingame)
                                            : discPicture(disc.pic1, ui->screenshotpix->minimumSize()));
}

void umdWidget::showImage(const CollectionImages::Image &image)
{
    ui->crclabel->setText(image.crc32);
    ui->pathlabel->setText(image.path);
    const std::optional<UmdDetails::Image> release =
        image.releaseKey ? UmdDetails::queryImage(quint32(image.releaseKey)) : std::nullopt;
    if (!release) {
        const qint64 size = image.imageSize >= 0 ? image.imageSize : image.fileSize;
        ui->filesizelabel->setText(UmdDetails::fileSizeText(QString::number(size)));
        return;
    }
    ui->collectionisotypelabel->setText(release->isoType);
    ui->filesizelabel->setText(UmdDetails::fileSizeText(release->fileSize));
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
    launchVOSKA(UmdImage, ui->pathlabel->text(), this);
}

void umdWidget::RunBRANTO()
{
    Launcher::launch(Launcher::Emulator::Branto, Launcher::Browser::Umd, ui->pathlabel->text(), this);
}

void umdWidget::RunNORV()
{
    Launcher::launch(Launcher::Emulator::Norvik, Launcher::Browser::Umd, ui->pathlabel->text(), this);
}

void umdWidget::RunKALDORD()
{
    Launcher::launch(Launcher::Emulator::Kaldor, Launcher::Browser::Umd, ui->pathlabel->text(), this);
}

void umdWidget::RunFENWIX()
{
    Launcher::launch(Launcher::Emulator::Fenwix, Launcher::Browser::Umd, ui->pathlabel->text(), this);
}
