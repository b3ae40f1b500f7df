/*
 * Shows one picture at a time from a list of paths and lets the user step through and zoom. The
 * label's size is computed from the pixmap and the accumulated scaleFactor, so rounding from
 * earlier zooms does not build up in it.
 */
#include "collection/qimageviewer.h"
#include "ui_qimageviewer.h"

#include <QImage>
#include <QPixmap>
#include <QScrollBar>

namespace
{
constexpr double kZoomInStep = 1.25;
// The inverse of the step in: 1.25 * 0.8 = 1, so one of each restores the scale.
constexpr double kZoomOutStep = 0.8;
} // namespace

qImageViewer::qImageViewer(const QStringList &images, int index, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::qImageViewer>())
    , images(images)
    , currentIndex(index)
{
    ui->setupUi(this);
    showImage();
    ui->imageLabel->adjustSize();
    scaleFactor = 1.0;
}

qImageViewer::~qImageViewer() = default;

// Keeps the middle of the page in place. With factor 1.25, value 100 and page 200 the result is
// 125 + 25 = 150, so the centre moves from 200 to 250.
int qImageViewer::scrolledValue(double factor, int value, int pageStep)
{
    return int(factor * value + ((factor - 1) * pageStep / 2));
}

void qImageViewer::showImage()
{
    // An index outside the list gives an empty path and so a null pixmap.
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
    ui->imageLabel->adjustSize();
    scaleFactor = 1.0;
}

void qImageViewer::zoomBy(double factor)
{
    scaleFactor *= factor;
    ui->imageLabel->resize(ui->imageLabel->pixmap().size() * scaleFactor);
    adjustScrollBar(ui->scrollArea->horizontalScrollBar(), factor);
    adjustScrollBar(ui->scrollArea->verticalScrollBar(), factor);
}

void qImageViewer::adjustScrollBar(QScrollBar *scrollBar, double factor)
{
    scrollBar->setValue(scrolledValue(factor, scrollBar->value(), scrollBar->pageStep()));
}
