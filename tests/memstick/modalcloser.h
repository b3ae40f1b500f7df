/*
 * Looks every 5 ms for a visible modal QMessageBox, records it and then presses a button, so that
 * a test can call code that blocks in a box's own event loop. The record is written before the
 * press and is therefore complete when the blocked call returns. Polling lasts as long as the
 * object, so it has to exist before the action that opens a box.
 */
#pragma once

// Answers the message boxes a widget opens while a test drives it, and records them.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

class ModalCloser
{
public:
    // Each box gets the next answer (NoButton: the Escape key); when none is left, Ok or No.
    explicit ModalCloser(QList<QMessageBox::StandardButton> answers = {})
        : m_answers(std::move(answers))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    const QList<SeenBox> &boxes() const { return m_boxes; }

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QPushButton *defaultButton = box->defaultButton();
        m_boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                        defaultButton ? box->standardButton(defaultButton) : QMessageBox::NoButton});
        if (!m_answers.isEmpty() && m_answers.first() == QMessageBox::NoButton) {
            m_answers.removeFirst();
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // An answer the box has no button for stays at the front of the queue, and the box gets
        // the fallback below.
        if (!m_answers.isEmpty() && box->button(m_answers.first())) {
            box->button(m_answers.takeFirst())->click();
            return;
        }
        QAbstractButton *escape =
            box->button(QMessageBox::No) ? box->button(QMessageBox::No) : box->button(QMessageBox::Ok);
        if (escape)
            escape->click();
        else
            box->reject();
    }

    QTimer m_timer;
    QList<QMessageBox::StandardButton> m_answers;
    QList<SeenBox> m_boxes;
};
