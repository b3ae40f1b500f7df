#pragma once

// Answers the modal dialogs a widget opens while a test drives it, and records
// the message boxes it saw.

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;

struct SeenBox {
    QString title;
    QString text;
    QString informativeText;
    Qt::TextFormat textFormat = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QStringList buttonTexts; // every button, standard and custom
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget *parent = nullptr;
};

// What to press in the next box: a standard button (NoButton: the Escape key),
// or a custom one by its text.
struct BoxAnswer {
    BoxAnswer() = default; // No, else Ok, else Escape
    BoxAnswer(QMessageBox::StandardButton button)
        : button(button)
        , pressEscape(button == QMessageBox::NoButton)
    {
    }
    BoxAnswer(const char *text)
        : text(QString::fromUtf8(text))
    {
    }
    static BoxAnswer escape()
    {
        BoxAnswer answer;
        answer.pressEscape = true;
        return answer;
    }

    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QString text;
    bool pressEscape = false;
};

class ModalCloser : public QObject
{
public:
    // Each box gets the next answer; when none is left: No, else Ok, else Escape.
    explicit ModalCloser(QList<BoxAnswer> answers = {});

    // Modal dialogs that are not message boxes go here (else they are rejected).
    void onOtherDialog(std::function<void(QDialog *)> handler) { m_other = std::move(handler); }

    const QList<SeenBox> &boxes() const { return m_boxes; }
    QStringList texts() const;

private:
    void answer();

    QTimer m_timer;
    QList<BoxAnswer> m_answers;
    QList<SeenBox> m_boxes;
    std::function<void(QDialog *)> m_other;
};

// Runs `handler` on the next modal widget that appears (polling, since the
// modal loop is entered after the call that opens it).
inline void onNextModal(std::function<void(QWidget *)> handler)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, handler] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            handler(modal);
        }
    });
    timer->start();
}
