#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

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

    explicit settingsdialog(QWidget *parent = nullptr);
    ~settingsdialog() override;

    bool pathsChanged() const { return m_pathsChanged; }

    // Replaces the folder chooser (tests); an empty function restores the platform one.
    static void setFolderChooser(FolderChooser chooser);

private slots:
    void browsevoskabutton();
    void browsebrantobutton();
    void browsekaldorbutton();
    void browsefenwbutton();
    void browsepspdevicebutton();
    void browselocalpathbutton();
    void browsenorvbutton();
    void addUmdDir();
    void removeUmdDir();
    void save();

private:
    // Runs the chooser; a chosen folder goes into the line edit only.
    void browseInto(const QString &caption, QLineEdit *edit);
    void browse(void (settingsdialog::*slot)());

    std::unique_ptr<Ui::settingsdialog> ui;
    QStringList m_umdFoldersAtOpening;
    bool m_pathsChanged = false;
};
