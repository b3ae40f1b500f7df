#include "modalcloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QtTest>

ModalCloser::ModalCloser(QList<BoxAnswer> answers)
    : m_answers(std::move(answers))
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalCloser::answer);
    m_timer.start();
}

QStringList ModalCloser::texts() const
{
    QStringList texts;
    for (const SeenBox &box : m_boxes)
        texts << box.text;
    return texts;
}

void ModalCloser::answer()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box) {
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            if (m_other)
                m_other(dialog);
            else
                dialog->reject();
        }
        return;
    }

    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.informativeText = box->informativeText();
    seen.textFormat = box->textFormat();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    for (QAbstractButton *button : box->buttons())
        seen.buttonTexts << button->text();
    if (QPushButton *defaultButton = box->defaultButton())
        seen.defaultButton = box->standardButton(defaultButton);
    seen.parent = box->parentWidget();
    m_boxes.append(seen);

    const BoxAnswer next = m_answers.isEmpty() ? BoxAnswer() : m_answers.takeFirst();
    if (next.pressEscape) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
    }
    QAbstractButton *target = nullptr;
    if (!next.text.isEmpty()) {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == next.text)
                target = button;
        }
    } else if (next.button != QMessageBox::NoButton) {
        target = box->button(next.button);
    }
    if (!target)
        target = box->button(QMessageBox::No) ? box->button(QMessageBox::No) : box->button(QMessageBox::Ok);
    if (target)
        target->click();
    else
        QTest::keyClick(box, Qt::Key_Escape);
}
