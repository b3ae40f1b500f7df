#pragma once

#include "core/settings/settings.h"

#include <QDialog>
#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>

class EmulatorsPage;
class QLabel;
class QLineEdit;

namespace Ui
{
class settingsdialog;
}

// Modal editor of the folder paths kept by AppSettings.
class settingsdialog : public QDialog
{
    Q_OBJECT

public:
    // Asks the user for a folder; returns an empty string when cancelled.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &caption)>;
    // The same, also told the folder the chooser opens in.
    using FolderChooserAt =
        std::function<QString(QWidget *parent, const QString &caption, const QString &startFolder)>;

    // The pages, in the order of the tabs.
    enum class Page { UmdFolders, GeneralPaths, EmulatorFolders, Emulators };

    explicit settingsdialog(QWidget *parent = nullptr);
    ~settingsdialog() override;

    bool pathsChanged() const { return m_pathsChanged; }

    // Opens on that page (a launch whose emulator is missing asks for Emulators).
    void showPage(Page page);
    EmulatorsPage *emulatorsPage() const { return m_emulators; }

    // Replaces the folder chooser (tests); an empty function restores the platform one.
    static void setFolderChooser(FolderChooser chooser);
    static void setFolderChooserAt(FolderChooserAt chooser);

private slots:
    void browsevoskabutton();
    void browsebrantobutton();
    void browsekaldorbutton();
    void browsefenwbutton();
    void browsepspdevicebutton();
    void browselocalpathbutton();
    void browsenorvbutton();
    void browsethumbnailsbutton();
    void addUmdDir();
    void removeUmdDir();
    void save();

private:
    // Runs the chooser; a chosen folder goes into the line edit only.
    void browseInto(const QString &caption, const QString &kind, QLineEdit *edit);
    void browse(void (settingsdialog::*slot)());
    // The folder a chooser of this kind opens in: the field's own folder when it
    // has one, else the one last chosen for the kind.
    QString startFolder(const QString &kind, const QString &current) const;
    // Keeps the chooser's folder for the kind; it is stored with the settings on Save.
    QString choose(const QString &caption, const QString &kind, const QString &current);
    void showExpectedExecutables();

    // The settings as typed in this dialog, for the emulators page.
    Settings typedSettings() const;

    std::unique_ptr<Ui::settingsdialog> ui;
    EmulatorsPage *m_emulators = nullptr;
    QStringList m_umdFoldersAtOpening;
    QHash<QString, QString> m_chosenFolders; // kind -> folder chosen in this dialog
    bool m_pathsChanged = false;
};
