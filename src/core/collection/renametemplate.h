#pragma once

#include <QString>

// What the catalogue knows about one identified image, as the rename template uses it.
struct RenameValues {
    uint gameId = 0;
    uint isoNumber = 0;
    QString title;
    QString discId;
    QString region;
    QString firmware;
    QString dumpName; // the dump's full name as the dump list writes it ("%dn"; the title when empty)
    // A modified image of the game: its content is not the dump, so "%dn" gets the mark.
    bool modified = false;
};

// What "%dn" adds to the dump's name for a modified image.
QString modifiedMark(); // " [modified]"

// The two-letter code of a catalogue region for "%rs"; empty for a region outside the table.
QString shortRegionCode(const QString &region);

// A catalogue value made safe to put into a file name: one line of plain text
// (PlainText::line), and path separators become "-", so that a title such as
// "AC/DC" cannot send the file into another folder.
QString fileNameSafeValue(const QString &value);

// Fills the template's tokens (%id %in %tl %dc %rg %fw %ex %rs %dn, in that order) from the
// catalogue values and the file's suffix (as on disk, without the dot). The values are
// one line of plain text each; what the template itself holds stays (nameRefusal()
// refuses a control character typed into it). A name that does not end in the file's
// extension gets it: an image never loses it and so drops out of the collection.
QString buildNewName(const QString &nameTemplate, const RenameValues &values, const QString &suffix);

// Why a file may not get this name, or empty when it may: not a plain file name, a
// leading "." (the file would be hidden, and the collection skips hidden files), a
// control or format character.
QString nameRefusal(const QString &name);

// True when the name names a file in the folder it is joined to: not empty, not "." or
// "..", and without a path separator (the template itself may hold one).
bool isPlainFileName(const QString &name);
