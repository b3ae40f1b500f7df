/*
 * Shows a folder in the system's file manager and returns whether the request was accepted. Either
 * failure, a missing folder or no handler for it, ends in a modal warning that offers the path for
 * copying, and then in false.
 */
#include "gui/common/openfolder.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace
{
QString tr(const char *text)
{
    return QCoreApplication::translate("openFolder", text);
}

void sayNotOpened(QWidget *parent, const QString &text, const QString &folder)
{
    QMessageBox box(QMessageBox::Warning, tr("quindle"), text, QMessageBox::Ok, parent);
    // Paths come from file names and discs: plain text, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton *copy = box.addButton(tr("Copy path"), QMessageBox::ActionRole);
    // Enter therefore closes the box and leaves the clipboard alone.
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == copy)
        QApplication::clipboard()->setText(folder);
}
} // namespace

bool openFolder(QWidget *parent, const QString &folder)
{
    // This form is for the messages and the clipboard (on Windows "C:/a" becomes "C:\a"); the
    // check and the URL use the path as given.
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir()) {
        sayNotOpened(parent, tr("The folder %1 is not there any more.").arg(shown), shown);
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return true;
    sayNotOpened(parent,
                 tr("Nothing on this system opens folders (no file manager is set up), so %1 could not be "
                    "shown. Open it yourself; \"Copy path\" puts its path on the clipboard.")
                     .arg(shown),
                 shown);
    return false;
}
