#include "gui/collection/umdwidget.h"
#include "ui_umdwidget.h"

#include "core/collection/umddetails.h"
#include "core/jobs/umdscan.h"
#include "gui/collection/qimageviewer.h"
#include "gui/collection/umdtablemodel.h"
#include "gui/common/appsettings.h"
#include "gui/jobs/progressdialog.h"
#include "gui/launcher/launch.h"

#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

umdWidget::umdWidget(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::umdWidget>())
{
    ui->setupUi(this);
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

    proxyModel = new QSortFilterProxyModel(this);
    proxyModel->setSourceModel(tableModel);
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
    auto key = [&index](int column) {
        return index.isValid() ? index.sibling(index.row(), column).data().toUInt() : 0u;
    };
    const quint32 gameKey = key(umdTableModel::GameKeyColumn);
    const quint32 cacheKey = key(umdTableModel::CacheKeyColumn);
    const QString gameId = index.isValid()
                               ? index.sibling(index.row(), umdTableModel::GameIdColumn).data().toString()
                               : QString();
    const quint32 releaseKey = key(umdTableModel::ReleaseKeyColumn);

    // Nothing of the previous game may stay: the launch buttons use the path shown.
    clearDetails();
    QString discId;
    if (index.isValid()) {
        showGame(gameId, gameKey, &discId);
        showImage(releaseKey);
        showPath(cacheKey);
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
             ui->filesizelabel, ui->bootbinstatuslabel, ui->ebootbinstatuslabel, ui->pathlabel})
        label->clear();
    ui->coverpix->clear();
    ui->screenshotpix->clear();
    ui->multiplayerlabel->clear();
    ui->descriptionTextEdit->clear();
}

void umdWidget::showGame(const QString &gameId, quint32 gameKey, QString *discId)
{
    const std::optional<UmdDetails::Game> game = UmdDetails::queryGame(gameKey);
    if (!game)
        return;
    ui->coverpix->setPixmap(QPixmap(UmdDetails::coverPicture(*game)));
    ui->screenshotpix->setPixmap(QPixmap(UmdDetails::ingamePicture(*game)));
    ui->collectiontitlelabel->setText(gameId + QStringLiteral(" - ") + game->title);
    ui->collectiontypelabel->setText(game->type + QStringLiteral(" ( releaseNumber: ") + game->releaseNumber +
                                     QStringLiteral(")"));
    ui->collectiondiscidlabel->setText(game->discId);
    ui->collectionregionlabel->setText(game->region);
    ui->collectionfwlabel->setText(game->firmware);
    ui->publishercollectionlabel->setText(game->publisher);
    ui->genrelcollectionlabel->setText(game->genre);
    ui->languagecollectionlabel->setText(game->language);
    ui->multiplayerlabel->setText(UmdDetails::multiplayerText(game->multiplayer));
    ui->descriptionTextEdit->setHtml(game->description);
    *discId = game->discId;
}

void umdWidget::showImage(quint32 releaseKey)
{
    const std::optional<UmdDetails::Image> image = UmdDetails::queryImage(releaseKey);
    if (!image)
        return;
    ui->crclabel->setText(image->crc);
    ui->collectionisotypelabel->setText(image->isoType);
    ui->filesizelabel->setText(UmdDetails::fileSizeText(image->fileSize));
    ui->bootbinstatuslabel->setText(image->bootBinStatus);
    ui->ebootbinstatuslabel->setText(image->ebootBinStatus);
}

void umdWidget::showPath(quint32 cacheKey)
{
    if (const std::optional<QString> path = UmdDetails::queryPath(cacheKey))
        ui->pathlabel->setText(*path);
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
