#include "gui/collection/qimageviewer.h"
#include "ui_qimageviewer.h"

#include <QImage>
#include <QPixmap>
#include <QScrollBar>

namespace
{
constexpr double kZoomInStep = 1.25;
constexpr double kZoomOutStep = 0.8;
} // namespace

qImageViewer::qImageViewer(const QStringList &images, int index, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::qImageViewer>())
    , images(images)
    , currentIndex(index)
{
    ui->setupUi(this);
    // The label's size is the zoom: the form's layout must not stretch it, and the
    // scrolled page follows it so that a zoomed picture can be scrolled.
    ui->horizontalLayout->removeWidget(ui->imageLabel);
    ui->imageLabel->move(0, 0);
    showImage();
    resizeLabel(ui->imageLabel->sizeHint());
    scaleFactor = 1.0;
}

void qImageViewer::resizeLabel(const QSize &size)
{
    ui->imageLabel->resize(size);
    ui->scrollAreaWidgetContents->resize(size);
}

qImageViewer::~qImageViewer() = default;

int qImageViewer::scrolledValue(double factor, int value, int pageStep)
{
    return int(factor * value + ((factor - 1) * pageStep / 2));
}

void qImageViewer::showImage()
{
    ui->imageLabel->setPixmap(QPixmap::fromImage(QImage(images.value(currentIndex))));
}

void qImageViewer::goNextAction()
{
    if (currentIndex < images.size() - 1)
        ++currentIndex;
    showImage();
}

void qImageViewer::goPreviousAction()
{
    if (currentIndex > 0)
        --currentIndex;
    showImage();
}

void qImageViewer::zoomInAction()
{
    zoomBy(kZoomInStep);
}

void qImageViewer::zoomOutAction()
{
    zoomBy(kZoomOutStep);
}

void qImageViewer::actualSizeAction()
{
    resizeLabel(ui->imageLabel->sizeHint());
    scaleFactor = 1.0;
}

void qImageViewer::zoomBy(double factor)
{
    scaleFactor *= factor;
    resizeLabel(ui->imageLabel->pixmap().size() * scaleFactor);
    adjustScrollBar(ui->scrollArea->horizontalScrollBar(), factor);
    adjustScrollBar(ui->scrollArea->verticalScrollBar(), factor);
}

void qImageViewer::adjustScrollBar(QScrollBar *scrollBar, double factor)
{
    scrollBar->setValue(scrolledValue(factor, scrollBar->value(), scrollBar->pageStep()));
}
