#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

class QScrollBar;

namespace Ui
{
class qImageViewer;
}

// Modal viewer for the screenshots of a game: pages through the list (buttons,
// Left/Right, Page Up/Down, Home/End), zooms in fixed steps (buttons, + − 0) or
// fits the picture to the window (button, F). Its size is kept in quindle.ini.
class qImageViewer : public QDialog
{
    Q_OBJECT

public:
    // `images` must not be empty and `index` must lie inside it.
    qImageViewer(const QStringList &images, int index, QWidget *parent = nullptr);
    ~qImageViewer() override;

    int shownIndex() const { return currentIndex; }
    double zoom() const { return scaleFactor; }
    bool fitsToWindow() const { return m_fitToWindow; }

    // Where a scroll bar goes after zooming by `factor`, so that the centre of
    // the view stays on the same spot of the picture.
    static int scrolledValue(double factor, int value, int pageStep);

    // The quindle.ini key of the viewer's size.
    static const QString sizeKey;

public slots:
    void goNextAction();
    void goPreviousAction();
    void goFirstAction();
    void goLastAction();
    void zoomInAction();
    void zoomOutAction();
    void actualSizeAction();
    void setFitToWindow(bool fit);

    // Keeps the size for the next viewer.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void addShortcuts();
    void resizeLabel(const QSize &size);
    void showImage();
    void showIndex(int index);
    void fitPicture();
    void zoomBy(double factor);
    static void adjustScrollBar(QScrollBar *scrollBar, double factor);

    std::unique_ptr<Ui::qImageViewer> ui;
    QStringList images;
    int currentIndex = 0;
    double scaleFactor = 1.0;
    bool m_fitToWindow = false;
};
