#pragma once

// Finds the texts a window shows cut off: labels and buttons given less room than
// their text needs. Each page of a tab widget is looked at in turn.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

namespace TextFit
{

inline bool fits(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty())
            return true;
        if (label->wordWrap())
            return label->heightForWidth(label->width()) <= label->height();
        return label->sizeHint().width() <= label->width() && label->sizeHint().height() <= label->height();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return true;
        return button->sizeHint().width() <= button->width();
    }
    return true;
}

// "objectName: text" of every visible label or button of `window` whose text is cut.
inline QStringList cutTexts(QWidget *window)
{
    QStringList cut;
    auto look = [&] {
        QApplication::processEvents();
        for (const QWidget *widget : window->findChildren<QWidget *>()) {
            if (!widget->isVisible() || fits(widget))
                continue;
            const QString text = qobject_cast<const QLabel *>(widget)
                                     ? qobject_cast<const QLabel *>(widget)->text()
                                     : qobject_cast<const QAbstractButton *>(widget)->text();
            const QString entry = widget->objectName() + QStringLiteral(": ") + text;
            if (!cut.contains(entry))
                cut << entry;
        }
    };
    look();
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
        const int shown = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            look();
        }
        tabs->setCurrentIndex(shown);
    }
    return cut;
}

} // namespace TextFit
