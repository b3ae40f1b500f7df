#include "gui/memstick/launchbrowserwidget.h"

#include "gui/launcher/launch.h"
#include "gui/memstick/browsertable.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

LaunchBrowserWidget::LaunchBrowserWidget(Launcher::Browser browser, QWidget *parent)
    : QWidget(parent)
    , m_browser(browser)
{
}

void LaunchBrowserWidget::bindForm(const Form &form)
{
    m_form = form;
}

void LaunchBrowserWidget::reload(bool isSource, const std::function<bool(QString *)> &open,
                                 const std::function<QList<Row>(const QString &)> &scan)
{
    // The old row is gone with the old table: Run must not start what is no longer shown.
    m_selectedPath.clear();
    for (QPushButton *button : std::as_const(m_form.runButtons))
        button->setEnabled(true);
    if (!isSource) {
        installRows({}, false);
        return;
    }
    QString folder;
    if (!open(&folder)) {
        m_form.sources->setCurrentIndex(0);
        return;
    }
    // The selector waits while its source is read, so that one load ends before the next.
    m_form.sources->setEnabled(false);
    const QList<Row> rows = inBackground<QList<Row>>([scan, folder] { return scan(folder); });
    m_form.sources->setEnabled(true);
    installRows(rows, true);
}

void LaunchBrowserWidget::installRows(const QList<Row> &rows, bool fromSource)
{
    const int visible = int(m_form.headers.size());
    auto *model = new QStandardItemModel(int(rows.size()), fromSource ? visible + 1 : visible);
    for (int column = 0; column < visible; ++column)
        model->setHeaderData(column, Qt::Horizontal,
                             QCoreApplication::translate(m_form.context, m_form.headers.at(column).toUtf8()));
    BrowserTable::install(m_form.table, model);
    if (!fromSource)
        return;

    for (int column = 0; column < visible; ++column)
        m_form.table->setColumnWidth(column, m_form.widths.value(column));
    m_form.table->setColumnHidden(visible, true);
    for (int row = 0; row < rows.size(); ++row) {
        const Row &entry = rows.at(row);
        model->setData(model->index(row, 0), BrowserTable::halfSize(entry.icon), Qt::DecorationRole);
        for (int column = 1; column < visible; ++column)
            model->setData(model->index(row, column), entry.texts.value(column - 1));
        model->setData(model->index(row, visible), entry.path);
    }
    connect(m_form.table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &LaunchBrowserWidget::onCurrentChanged);
}

void LaunchBrowserWidget::onCurrentChanged(const QModelIndex &current)
{
    m_selectedPath = current.siblingAtColumn(int(m_form.headers.size())).data().toString();
}

void LaunchBrowserWidget::RunVOSKA()
{
    if (m_browser == Launcher::Browser::Demos)
        launchVOSKA(File, m_selectedPath, this);
    else
        Launcher::launch(Launcher::Emulator::Voska, m_browser, m_selectedPath, this);
}

void LaunchBrowserWidget::RunFENWIX()
{
    Launcher::launch(Launcher::Emulator::Fenwix, m_browser, m_selectedPath, this);
}

void LaunchBrowserWidget::RunBRANTO()
{
    Launcher::launch(Launcher::Emulator::Branto, m_browser, m_selectedPath, this);
}

void LaunchBrowserWidget::RunNORV()
{
    Launcher::launch(Launcher::Emulator::Norvik, m_browser, m_selectedPath, this);
}
