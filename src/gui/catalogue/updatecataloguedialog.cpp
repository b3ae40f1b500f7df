/*
 * Gathers the paths of a catalogue update in a form and runs the import behind a progress dialog.
 * The form checks no file: it only keeps the Update button off while the dump list is blank, and
 * sources() turns the fields into the value that CatalogueImport::start() takes. start() fills a
 * job from it, lets the progress dialog run it and waits for the finished signal. Then it reopens
 * the catalogue and tells the caller, in that order, so the callback finds the new catalogue open.
 */
#include "gui/catalogue/updatecataloguedialog.h"

#include "core/jobs/workerthread.h"
#include "core/storage/databases.h"
#include "core/storage/locations.h"
#include "gui/jobs/progressdialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Returns a reference to one chooser shared by every dialog, so that setFileChooser() can assign
// through it. Being a function's static, it is made on first use and starts out empty.
UpdateCatalogueDialog::FileChooser &fileChooser()
{
    static UpdateCatalogueDialog::FileChooser chooser;
    return chooser;
}

QString chooseFile(QWidget *parent, const QString &caption)
{
    // An empty std::function tests false, which leads to the platform's dialog below. Either way
    // an empty result means that the user cancelled.
    if (fileChooser())
        return fileChooser()(parent, caption);
    return QFileDialog::getOpenFileName(parent, caption, QDir::homePath(),
                                        UpdateCatalogueDialog::tr("DAT files (*.dat *.xml);;All files (*)"));
}
} // namespace

UpdateCatalogueDialog::UpdateCatalogueDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Update game catalogue"));
    auto *layout = new QVBoxLayout(this);
    auto *intro =
        new QLabel(tr("Builds the game catalogue from a list of disc dumps (clrmamepro or Logiqx XML DAT). "
                      "The other lists are optional and keyed by serial. The new catalogue goes into your "
                      "own data folder; the one shipped with the program is never changed."),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_form = new QFormLayout();
    layout->addLayout(m_form);

    // addFileRow() appends to m_form, so the form must exist by now and the order of these calls
    // is the order of the rows.
    m_dumps = addFileRow(QStringLiteral("dumps"), tr("Disc dumps:"), tr("Choose the DAT file of disc dumps"));
    m_genre = addFileRow(QStringLiteral("genre"), tr("Genres:"), tr("Choose the DAT file of genres"));
    m_publisher =
        addFileRow(QStringLiteral("publisher"), tr("Publishers:"), tr("Choose the DAT file of publishers"));
    m_developer =
        addFileRow(QStringLiteral("developer"), tr("Developers:"), tr("Choose the DAT file of developers"));
    m_year =
        addFileRow(QStringLiteral("year"), tr("Release years:"), tr("Choose the DAT file of release years"));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("Update"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);
    // textChanged has not fired for the still empty field, so updateButtons() is called once by
    // hand to start with Update disabled. It uses m_buttons and m_dumps, which both have to be set
    // first.
    connect(m_dumps, &QLineEdit::textChanged, this, &UpdateCatalogueDialog::updateButtons);
    updateButtons();
}

QLineEdit *UpdateCatalogueDialog::addFileRow(const QString &name, const QString &label,
                                             const QString &caption)
{
    auto *row = new QHBoxLayout();
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name + QStringLiteral("Edit"));
    auto *browse = new QPushButton(tr("Browse..."), this);
    browse->setObjectName(name + QStringLiteral("Browse"));
    row->addWidget(edit);
    row->addWidget(browse);
    m_form->addRow(label, row);
    connect(browse, &QPushButton::clicked, this, [this, edit, caption] {
        const QString file = chooseFile(this, caption);
        // A cancelled choice leaves the path that was there before.
        if (!file.isEmpty())
            edit->setText(QDir::toNativeSeparators(file));
    });
    return edit;
}

void UpdateCatalogueDialog::updateButtons()
{
    // Trimmed as in sources(), so a field holding only blanks counts as empty and cannot be sent
    // as a dump list.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_dumps->text().trimmed().isEmpty());
}

Catalogue::Sources UpdateCatalogueDialog::sources() const
{
    // Undoes the native separators that the Browse button puts in: on Windows "C:\dats\a.dat"
    // becomes "C:/dats/a.dat". An optional field left blank gives an empty path.
    const auto path = [](const QLineEdit *edit) {
        return QDir::fromNativeSeparators(edit->text().trimmed());
    };
    Catalogue::Sources sources;
    sources.dumps = path(m_dumps);
    sources.genre = path(m_genre);
    sources.publisher = path(m_publisher);
    sources.developer = path(m_developer);
    sources.year = path(m_year);
    return sources;
}

void UpdateCatalogueDialog::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

namespace CatalogueImport
{
ProgressDialog *start(QWidget *window, const Catalogue::Sources &sources,
                      const std::function<void(const QString &summary)> &imported)
{
    const Locations &locations = Locations::current();
    auto *dialog = new ProgressDialog(window);
    Job job;
    job.type = ImportCatalogue;
    job.files = QStringList{sources.dumps};
    job.catalogueSources = sources;
    job.catalogueTarget = locations.userCatalogue();
    job.cataloguePrevious = locations.catalogueFile();
    // The dialog may be gone by the time the handler runs, so it is held weakly and checked first.
    // The window is the connection's context: if it is destroyed, the handler no longer runs.
    const QPointer<ProgressDialog> guard(dialog);
    QObject::connect(dialog, &ProgressDialog::finished, window, [guard, imported] {
        if (!guard)
            return;
        const WorkerThread *worker = guard->worker();
        if (!worker->catalogueImported()) {
            guard->showOutcome(
                QCoreApplication::translate("CatalogueImport", "The game catalogue was not changed."));
            return;
        }
        const QString summary = worker->catalogueChanges().text();
        QString problem;
        // When reopening fails the dialog shows the reason and `imported` is not called, although
        // the import itself went through.
        if (!reopenCatalogue(&problem)) {
            guard->showOutcome(problem);
            return;
        }
        guard->showOutcome(
            QCoreApplication::translate("CatalogueImport", "Game catalogue updated: %1").arg(summary));
        if (imported)
            imported(summary);
    });
    // Started last, once the handler is connected, so the end of even a very short job is not
    // missed.
    dialog->runJob(job);
    return dialog;
}
} // namespace CatalogueImport
