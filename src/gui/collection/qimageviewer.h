#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

class QScrollBar;

namespace Ui
{
class qImageViewer;
}

// Modal viewer for the screenshots of a game: pages through the list and
// zooms in fixed steps.
class qImageViewer : public QDialog
{
    Q_OBJECT

public:
    // `images` must not be empty and `index` must lie inside it.
    qImageViewer(const QStringList &images, int index, QWidget *parent = nullptr);
    ~qImageViewer() override;

    int shownIndex() const { return currentIndex; }
    double zoom() const { return scaleFactor; }

    // Where a scroll bar goes after zooming by `factor`, so that the centre of
    // the view stays on the same spot of the picture.
    static int scrolledValue(double factor, int value, int pageStep);

public slots:
    void goNextAction();
    void goPreviousAction();
    void zoomInAction();
    void zoomOutAction();
    void actualSizeAction();

private:
    void resizeLabel(const QSize &size);
    void showImage();
    void zoomBy(double factor);
    static void adjustScrollBar(QScrollBar *scrollBar, double factor);

    std::unique_ptr<Ui::qImageViewer> ui;
    QStringList images;
    int currentIndex = 0;
    double scaleFactor = 1.0;
};
