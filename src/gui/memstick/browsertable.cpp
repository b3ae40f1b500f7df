/*
 * Fills and sizes the memory-stick tables and their source selectors, checks that a source can be
 * opened, and stores which one was shown last. A new table goes through install(), then
 * setCellText() for its cells, then fitColumns(), which measures what the cells hold. Sources
 * travel as index numbers, but are stored by name: rememberSource() and rememberedSource()
 * translate between the two. No state is kept here; the settings are read from AppSettings when a
 * function needs them.
 */
#include "gui/memstick/browsertable.h"

#include "core/memstick/memsticksource.h"
#include "gui/common/appsettings.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>

namespace BrowserTable
{

// Integer division rounds down: a 144x80 icon becomes 72x40, just filling kIconColumnWidth and
// kRowHeight, and a width of 145 also gives 72.
QPixmap halfSize(const QImage &icon)
{
    if (icon.isNull())
        return QPixmap();
    return QPixmap::fromImage(
        icon.scaled(icon.width() / 2, icon.height() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void fillSourceCombo(QComboBox *combo, const QList<int> &indexes)
{
    const Settings settings = AppSettings::instance()->values();
    for (int index : indexes) {
        // The emulators' memory sticks are named as found; the six of old are translated.
        const QString text = MemoryStickSource::isEmulatorStick(index)
                                 ? MemoryStickSource::itemText(index, settings)
                                 : QCoreApplication::translate("MemoryStickSource",
                                                               MemoryStickSource::itemText(index).toUtf8());
        const QString icon = MemoryStickSource::iconPath(index);
        if (icon.isEmpty())
            combo->addItem(text, index);
        else
            combo->addItem(QIcon(icon), text, index);
    }
}

QList<int> offeredSources()
{
    return MemoryStickSource::offered(AppSettings::instance()->values());
}

void install(QTableView *view, QStandardItemModel *model)
{
    // Both are fetched first because setModel() also gives the view a new selection model and
    // deletes neither old one. They are deleted only after the switch, so the view never points at
    // a freed model; on the first call they may be null, which delete accepts. `model` must not be
    // the one already shown, or it would be deleted here.
    QAbstractItemModel *oldModel = view->model();
    QItemSelectionModel *oldSelection = view->selectionModel();
    model->setParent(view);
    view->setModel(model);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    delete oldSelection;
    delete oldModel;
}

void fitColumns(QTableView *view, const QList<int> &widths)
{
    for (int column = 0; column < widths.size(); ++column) {
        if (view->isColumnHidden(column))
            continue;
        view->resizeColumnToContents(column); // to what its header and its cells need
        const int needed = view->columnWidth(column);
        // With a least width of 80, a need of 50 gives 80, a need of 200 gives 200 and a need of
        // 500 gives 360. A least width above kMaxColumnWidth would still be kept.
        view->setColumnWidth(column, qMax(widths.at(column), qMin(needed, kMaxColumnWidth)));
    }
}

void setCellText(QStandardItemModel *model, int row, int column, const QString &text)
{
    const QModelIndex index = model->index(row, column);
    model->setData(index, text);
    // The conversion wraps even an empty text in paragraph tags, so an empty cell is left without
    // a tool tip instead of getting a blank one.
    if (!text.isEmpty())
        model->setData(index, Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), Qt::ToolTipRole);
}

QMessageBox::StandardButton showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // A result of -1 stands for no button, and the caller gets Cancel for it even when `buttons`
    // does not offer Cancel.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

SourceCheck checkSource(const char *context, int index, const QString &folder, const SourceTexts &texts)
{
    SourceCheck check;
    // Set before the checks, so it may be filled even when they fail: callers go by isOpenable(),
    // not by the folder.
    check.folder = folder;
    if (MemoryStickSource::isEmulatorStick(index)) {
        // Offered because it was there: it may have gone since. A stick without saves or
        // games yet simply lists nothing.
        const Settings settings = AppSettings::instance()->values();
        const EmulatorStick *stick = MemoryStickSource::emulatorStick(index, settings);
        // The stick is looked up again and may be null by now. What must exist is its pspFolder,
        // not `folder`, so a missing subfolder does not count as a problem.
        if (!stick || !QDir(stick->pspFolder).exists()) {
            check.title = QCoreApplication::translate(context, "ms0 Folder not found");
            check.text = stick
                             ? QCoreApplication::translate(context, "The memory stick of %1 is not there any "
                                                                    "more. Are you sure that %2 exists?")
                                   .arg(stick->name, stick->pspFolder)
                             : QCoreApplication::translate(context, "That emulator's memory stick is not "
                                                                    "there any more.");
        }
        return check;
    }
    if (MemoryStickSource::gateSetting(index, AppSettings::instance()->values()).isEmpty()) {
        check.title = QCoreApplication::translate(context, texts.settingTitle);
        check.text = QString::fromUtf8(texts.settingText);
        return check;
    }
    // The device's folder is looked up in any letter case: empty when not found.
    const bool isDevice = index == MemoryStickSource::PspDevice;
    // QDir takes an empty path for the working directory, which exists, so the device needs the
    // test for an empty folder. The message then names the path from the settings, as there is no
    // found folder to show.
    if (isDevice ? folder.isEmpty() : !QDir(folder).exists()) {
        const QString tested = isDevice ? cleanAbsolutePath(AppSettings::instance()->pspdevpath) : folder;
        check.title = QCoreApplication::translate(context, texts.folderTitle);
        check.text = QString::fromUtf8(texts.folderPrefix) + tested + QStringLiteral(" exists?");
    }
    return check;
}

void showSourceProblem(QWidget *browser, const SourceCheck &check)
{
    showMessage(browser, QMessageBox::Critical, check.title, check.text);
}

namespace
{
// Names rather than indexes, so that the file reads well and survives a reordered selector.
const char *const kSourceNames[MemoryStickSource::kCount] = {"none",  "device", "local",
                                                             "voska", "branto", "norvik"};

// An emulator's memory stick goes by its own key ("ppsspp", "appimage:/path/…").
QString sourceName(int index, const Settings &settings)
{
    if (index >= 0 && index < MemoryStickSource::kCount)
        return QString::fromLatin1(kSourceNames[index]);
    // Indexes past the fixed names belong to the emulators' sticks. A stick that is not found
    // gives an empty name, which rememberSource() does not store.
    const EmulatorStick *stick = MemoryStickSource::emulatorStick(index, settings);
    return stick ? stick->key : QString();
}
} // namespace

int rememberedSource(const QString &key)
{
    const QString name = AppSettings::instance()->value(key).toString();
    // The fixed names are tried first: "local" gives 2 and "norvik" gives 5. A stick whose key
    // equalled one of them would never be reached.
    for (int index = 0; index < MemoryStickSource::kCount; ++index) {
        if (name == QLatin1String(kSourceNames[index]))
            return index;
    }
    // A stick that is not found now reads as none, and stays remembered.
    for (const EmulatorStick &stick : AppSettings::instance()->values().emulatorSticks) {
        if (stick.key == name)
            return stick.source;
    }
    return MemoryStickSource::None;
}

void rememberSource(const QString &key, int index)
{
    const QString name = sourceName(index, AppSettings::instance()->values());
    // An index without a name leaves the stored value alone, and an unchanged name is not written
    // again.
    if (name.isEmpty() || AppSettings::instance()->value(key).toString() == name)
        return;
    AppSettings::instance()->setValue(key, name);
}

} // namespace BrowserTable
