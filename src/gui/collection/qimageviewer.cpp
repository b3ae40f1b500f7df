/*
 * Shows one picture of a list at a time and lets the user page, zoom and fit it. The pixmap is
 * kept at its own size; the zoom is the size given to the label, with scaleFactor as the ratio
 * between the two. Paging goes through showIndex() to showImage(), and the zoom steps go through
 * zoomBy(), which ends the fitting. While fitting is on, a new picture or a new window size
 * computes the scale afresh.
 */
#include "gui/collection/qimageviewer.h"
#include "ui_qimageviewer.h"

#include "gui/common/appsettings.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>

namespace
{
// The steps are inverse to each other (1.25 * 0.8 = 1), so zooming in and then out returns to the
// same scale.
constexpr double kZoomInStep = 1.25;
constexpr double kZoomOutStep = 0.8;
} // namespace

const QString qImageViewer::sizeKey = QStringLiteral("viewer/size");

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
    ui->scrollArea->setAlignment(Qt::AlignCenter); // a picture smaller than the window sits in its middle

    // Without a stored size toSize() gives an invalid one and the form's own size stays. A size
    // saved on a larger screen is cut to the room on this one.
    const QSize stored = AppSettings::instance()->value(sizeKey).toSize();
    if (stored.isValid()) {
        const QScreen *shownOn = screen();
        resize(shownOn ? stored.boundedTo(shownOn->availableGeometry().size()) : stored);
    }
    addShortcuts();

    showImage();
    // The size hint follows the pixmap, so this has to come after showImage().
    resizeLabel(ui->imageLabel->sizeHint());
    scaleFactor = 1.0;
}

qImageViewer::~qImageViewer() = default;

void qImageViewer::addShortcuts()
{
    const struct {
        QList<QKeySequence> keys;
        void (qImageViewer::*slot)();
    } shortcuts[] = {
        {{Qt::Key_Left, Qt::Key_PageUp, Qt::Key_Backspace}, &qImageViewer::goPreviousAction},
        {{Qt::Key_Right, Qt::Key_PageDown, Qt::Key_Space}, &qImageViewer::goNextAction},
        {{Qt::Key_Home}, &qImageViewer::goFirstAction},
        {{Qt::Key_End}, &qImageViewer::goLastAction},
        {{Qt::Key_Plus, Qt::Key_Equal, QKeySequence::ZoomIn}, &qImageViewer::zoomInAction},
        {{Qt::Key_Minus, QKeySequence::ZoomOut}, &qImageViewer::zoomOutAction},
        {{Qt::Key_0}, &qImageViewer::actualSizeAction},
    };
    for (const auto &entry : shortcuts) {
        for (const QKeySequence &key : entry.keys)
            connect(new QShortcut(key, this), &QShortcut::activated, this, entry.slot);
    }
    connect(new QShortcut(Qt::Key_F, this), &QShortcut::activated, ui->toolButton_6, &QToolButton::toggle);
}

void qImageViewer::resizeLabel(const QSize &size)
{
    // The scroll area takes its scroll range from the contents widget, so both must have the same
    // size.
    ui->imageLabel->resize(size);
    ui->scrollAreaWidgetContents->resize(size);
}

int qImageViewer::scrolledValue(double factor, int value, int pageStep)
{
    // Example: factor 1.25, value 100, page 400 gives 125 + 50 = 175. The centre was at 100 + 200
    // = 300 and is now at 175 + 200 = 375, which is 300 * 1.25.
    return int(factor * value + ((factor - 1) * pageStep / 2));
}

void qImageViewer::showImage()
{
    ui->imageLabel->setPixmap(QPixmap::fromImage(QImage(images.value(currentIndex))));
    // At the ends there is nowhere to go.
    ui->toolButton->setEnabled(currentIndex > 0);
    ui->toolButton_2->setEnabled(currentIndex < images.size() - 1);
    if (m_fitToWindow)
        fitPicture();
}

void qImageViewer::showIndex(int index)
{
    // An index outside the list changes nothing, so the Next and Previous keys are harmless at the
    // ends.
    if (index >= 0 && index < images.size())
        currentIndex = index;
    showImage();
}

void qImageViewer::goNextAction()
{
    showIndex(currentIndex + 1);
}

void qImageViewer::goPreviousAction()
{
    showIndex(currentIndex - 1);
}

void qImageViewer::goFirstAction()
{
    showIndex(0);
}

void qImageViewer::goLastAction()
{
    showIndex(int(images.size()) - 1);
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
    // Fitting ends first; otherwise the next resize of the window would undo the actual size.
    setFitToWindow(false);
    resizeLabel(ui->imageLabel->sizeHint());
    scaleFactor = 1.0;
}

void qImageViewer::setFitToWindow(bool fit)
{
    m_fitToWindow = fit;
    // The flag is set before the button, so whatever reacts to the button's change already sees
    // the new mode.
    ui->toolButton_6->setChecked(fit);
    if (fit)
        fitPicture();
}

void qImageViewer::fitPicture()
{
    const QSize picture = ui->imageLabel->pixmap().size();
    // Without a picture the width is 0 and the division below would fail.
    if (picture.isEmpty())
        return;
    // The room the picture has without scroll bars, which a fitted picture never needs.
    const QSize fitted = picture.scaled(ui->scrollArea->maximumViewportSize(), Qt::KeepAspectRatio);
    // Example: a 480x272 picture in a 960x600 view becomes 960x544, a scale of 2.0.
    scaleFactor = double(fitted.width()) / picture.width();
    resizeLabel(fitted);
}

void qImageViewer::zoomBy(double factor)
{
    // Zooming starts from what is shown, fitted or not, and ends the fitting.
    setFitToWindow(false);
    // The label is sized from the pixmap and the total scale, not from its last size, so rounding
    // does not add up. Two steps in from 1.0 give 1.5625, and 480x272 becomes 750x425.
    scaleFactor *= factor;
    resizeLabel(ui->imageLabel->pixmap().size() * scaleFactor);
    // Comes after the resize because setValue() clamps to the bar's current range.
    adjustScrollBar(ui->scrollArea->horizontalScrollBar(), factor);
    adjustScrollBar(ui->scrollArea->verticalScrollBar(), factor);
}

void qImageViewer::adjustScrollBar(QScrollBar *scrollBar, double factor)
{
    scrollBar->setValue(scrolledValue(factor, scrollBar->value(), scrollBar->pageStep()));
}

void qImageViewer::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (m_fitToWindow)
        fitPicture();
}

void qImageViewer::done(int result)
{
    // A maximized window stores its normal size, so that the next viewer does not open as a plain
    // window of full-screen size.
    AppSettings::instance()->setValue(sizeKey, isMaximized() ? normalGeometry().size() : size());
    QDialog::done(result);
}
