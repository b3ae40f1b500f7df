#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>

// The two common DAT formats read into one shape: clrmamepro text
// ("game ( name "..." rom ( ... ) )") and Logiqx XML (<datafile><game>...).
namespace Dat
{

// The few fields of one block, in file order; the first of a repeated name counts.
// (A hash per block would cost more than the whole rest of the reading.)
class Fields
{
public:
    QString value(const QString &key) const
    {
        for (const auto &field : m_fields) {
            if (field.first == key)
                return field.second;
        }
        return QString();
    }
    bool contains(const QString &key) const
    {
        for (const auto &field : m_fields) {
            if (field.first == key)
                return true;
        }
        return false;
    }
    // Keeps the first value of a name.
    void insert(const QString &key, const QString &value)
    {
        if (!contains(key))
            m_fields.append({key, value});
    }

private:
    QList<std::pair<QString, QString>> m_fields;
};

struct Rom {
    int line = 0;
    Fields fields; // name, size, crc (8 upper-case hex digits), md5, sha1, serial, ...

    QString value(const QString &key) const { return fields.value(key); }
};

// One game, machine or resource entry: its own simple fields and its roms.
struct Entry {
    int line = 0;
    Fields fields; // name, region, serial, genre, publisher, releaseyear, ...
    QList<Rom> roms;

    QString value(const QString &key) const { return fields.value(key); }
    // The entry's serial, else the first serial of its roms.
    QString serial() const;
};

struct File {
    QList<Entry> entries;
};

// Receives the entries one by one, in file order; false (with `error` set) stops
// the reading.
using EntryHandler = std::function<bool(const Entry &entry, QString *error)>;

// Reads `device` to its end and hands each entry to `handler` as soon as it is
// read: memory stays bounded by the largest entry (and entries, fields and values
// have limits of their own), whatever the length of the list. The format is picked
// from the first character that is not blank ('<' means XML); a byte order mark is
// skipped. Errors read "<source>, line <n>: <what>"; `source` names the file in
// them. A NUL byte anywhere is an error (a text list has none; it would cut names).
// Every value is one line of plain text (PlainText::line): lists come from anywhere.
bool readEntries(QIODevice *device, const QString &source, const EntryHandler &handler, QString *error);
bool readFileEntries(const QString &path, const EntryHandler &handler, QString *error);

// The whole list in memory, for small lists.
bool readClrMamePro(const QByteArray &text, const QString &source, File *out, QString *error);
bool readLogiqxXml(const QByteArray &text, const QString &source, File *out, QString *error);
bool read(const QByteArray &text, const QString &source, File *out, QString *error);
bool readFile(const QString &path, File *out, QString *error);

} // namespace Dat
