/*
 * Starts a scan of the configured UMD paths and ties the progress dialog's refresh request to this
 * widget.
 */
#include "collection/umdwidget.h"

#include "app/appsettings.h"
#include "jobs/progressdialog.h"
#include "jobs/umdscan.h"

umdWidget::umdWidget(QWidget *parent)
    : QWidget(parent)
{
}

void umdWidget::scanUmds()
{
    UmdScan::prepareCache();
    // start() may return null, which leaves nothing to connect.
    ProgressDialog *dialog = UmdScan::start(this, AppSettings::instance()->umdpaths);
    if (dialog)
        connect(dialog, &ProgressDialog::requestRefresh, this, &umdWidget::RefreshUmd);
}

void umdWidget::clearUmdSelection() {}

void umdWidget::RefreshUmd() {}
