/*
 * Shows the version, the file locations and the licences in one rich-text label above a Close
 * button; the constructor takes its HTML from the static text function, called with the current
 * Locations.
 */
#include "gui/app/aboutdialog.h"

#include "core/storage/locations.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("About quindle"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(text(Locations::current()), this);
    label->setObjectName(QStringLiteral("aboutText"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // A click on the licence link opens it outside the program. The interaction flags set next
    // also let the text be selected, so a folder path can be copied.
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the button box emits rejected for it.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(560);
}

QString AboutDialog::text(const Locations &locations)
{
    // The label renders HTML, so a folder named "a<b" must be escaped before it is placed between
    // the tags.
    QStringList where;
    for (const QString &line : locations.describe())
        where << line.toHtmlEscaped();
    // One arg call with three strings fills the places in a single pass: a folder name that
    // contains "%3" is left as it is, where chained calls would replace it.
    return tr("<h3>quindle %1</h3>"
              "<p>Manages a collection of PSP disc images: identifies them against a game catalogue, "
              "converts between ISO, CSO and 7SO, renames them and starts emulators.</p>"
              "<p><b>Where your files are</b><br>%2</p>"
              "<p><b>Game catalogue</b><br>Built from the PSP DAT files of the libretro-database project. "
              "Attribution: libretro-database contributors and the dump projects it collects. The data and "
              "the catalogue built from it are licensed under the "
              "<a href=\"https://creativecommons.org/licenses/by-sa/4.0/\">Creative Commons "
              "Attribution-ShareAlike 4.0</a> licence (CC BY-SA 4.0).</p>"
              "<p><b>Pictures</b><br>Region flags from flag-icons (MIT licence, Copyright (c) 2013 "
              "Panayiotis Lipiridis); icons from the Tango icon theme (public domain) and drawn for "
              "quindle.</p>"
              "<p>Built with Qt %3 (LGPL-3.0), SQLite, zlib, liblzma, libdeflate and LZ4.</p>")
        .arg(QStringLiteral(QUINDLE_VERSION), where.join(QStringLiteral("<br>")),
             QString::fromLatin1(qVersion()));
}
