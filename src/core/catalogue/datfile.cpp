/*
 * Turns a DAT list, clrmamepro text or Logiqx XML, into entries handed one at a time to a handler.
 * Bytes flow from the caller's device through CheckedDevice, which drops a byte order mark and
 * cuts the list at a NUL, into TextParser or XmlParser; isXml peeks at the start to pick one. Both
 * parsers share the entry and rom key tests and acceptRomField, so a rom field obeys the same
 * rules in either format. Entries reach the handler before the rest of the list is checked, so a
 * late error leaves earlier entries already delivered. The in-memory readers are the same path
 * with a handler that appends to a File.
 */
#include "core/catalogue/datfile.h"

#include "core/common/plaintext.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Dat
{

// A missing field and an empty one look alike here, since value() gives an empty string for both.
// An empty serial on the entry therefore falls through to the roms, and an empty one on the first
// rom to the second. With no serial at all the result is a null string.
QString Entry::serial() const
{
    const QString own = value(QStringLiteral("serial"));
    if (!own.isEmpty())
        return own;
    for (const Rom &rom : roms) {
        const QString serial = rom.value(QStringLiteral("serial"));
        if (!serial.isEmpty())
            return serial;
    }
    return QString();
}

namespace
{

// Real lists have a handful of fields per entry and names of a few hundred
// bytes; the limits keep a hostile file from filling the memory one entry at a time.
constexpr int kMaxValueBytes = 64 * 1024;
// Counted afresh for each entry, so the number of entries in a list is not limited by it.
constexpr int kMaxNodesPerEntry = 100000;
constexpr qint64 kChunk = 64 * 1024;

QString located(const QString &source, qint64 line, const QString &what)
{
    return QStringLiteral("%1, line %2: %3").arg(source).arg(line).arg(what);
}

// Exact, case-sensitive match. TextParser also uses this test to spot an entry that begins inside
// another, so a key added here can no longer be the name of a nested block in the text format.
bool isEntryKey(const QString &key)
{
    return key == QLatin1String("game") || key == QLatin1String("machine") ||
           key == QLatin1String("resource");
}

// A disk is stored and checked just like a rom: both end up in Entry::roms with nothing to tell
// them apart.
bool isRomKey(const QString &key)
{
    return key == QLatin1String("rom") || key == QLatin1String("disk");
}

// Checks and normalises one rom field; false (with the reason) when it is unusable.
bool acceptRomField(const QString &key, QString *value, QString *problem)
{
    // Reads the text through the `value` pointer, so it has to run before that text is replaced.
    // The length must match exactly: nothing is padded or cut.
    const auto hexDigits = [value](int count) {
        if (value->size() != count)
            return false;
        for (const QChar c : std::as_const(*value)) {
            if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) &&
                !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
                return false;
        }
        return true;
    };
    if (key == QLatin1String("crc")) {
        // A CRC must be complete: "1a2b3c4d" passes and is stored as "1A2B3C4D", while "1a2b3c"
        // and an empty value are refused. Upper case gives one spelling per CRC, so later
        // comparisons can be plain string ones.
        if (!hexDigits(8)) {
            *problem = QStringLiteral("bad CRC \"%1\" (8 hexadecimal digits expected)").arg(*value);
            return false;
        }
        *value = value->toUpper();
    } else if (key == QLatin1String("md5") || key == QLatin1String("sha1")) {
        // Empty means unknown, as some lists write it.
        const int digits = key == QLatin1String("md5") ? 32 : 40;
        if (!value->isEmpty() && !hexDigits(digits)) {
            *problem = QStringLiteral("bad %1 \"%2\" (%3 hexadecimal digits expected)")
                           .arg(key == QLatin1String("md5") ? QStringLiteral("MD5") : QStringLiteral("SHA-1"),
                                *value)
                           .arg(digits);
            return false;
        }
        *value = value->toUpper();
    } else if (key == QLatin1String("size")) {
        // The number is parsed just to check it; the field keeps its text. The test for a minus
        // sign also refuses "-0", which would parse as zero. Empty text and values beyond 64 bits
        // fail the conversion.
        bool ok = false;
        value->toLongLong(&ok);
        if (!ok || value->startsWith(QLatin1Char('-'))) {
            *problem = QStringLiteral("bad size \"%1\"").arg(*value);
            return false;
        }
    }
    // Keys not named above, such as name or serial, come through here unchanged and unchecked.
    return true;
}

// The bytes of a list as the parsers see them: without a byte order mark, and
// ending at the first NUL byte, whose line is kept for the error.
class CheckedDevice : public QIODevice
{
public:
    explicit CheckedDevice(QIODevice *inner)
        : m_inner(inner)
    {
        // Opened without the Unbuffered flag. `inner` is not owned: it must be open already and
        // outlive this object.
        open(QIODevice::ReadOnly);
    }

    // Sequential means no seeking and no known size, which fits a pipe as well as a file. Bytes
    // looked at with peek() stay in QIODevice's buffer and are read again by the parser.
    bool isSequential() const override { return true; }
    // m_done says that the inner device has no more to give, but QIODevice may still hold bytes
    // not yet handed out, so both conditions are needed.
    bool atEnd() const override { return m_done && QIODevice::bytesAvailable() == 0; }
    qint64 nulLine() const { return m_nulLine; }
    QString innerError() const { return m_innerError; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_done)
            return -1;
        // QIODevice asks for no bytes at all now and then (after a buffer's worth):
        // that is no end of the list.
        if (maxSize <= 0)
            return 0;
        // A larger request is answered with at most one chunk; QIODevice comes back for more.
        qint64 got = m_inner->read(data, qMin(maxSize, kChunk));
        if (got < 0) {
            // Kept apart because the parsers see a read failure as an ordinary end of the list;
            // parseChecked asks for it afterwards.
            m_innerError = m_inner->errorString();
            m_done = true;
            return -1;
        }
        if (got == 0) {
            // A file (or a pipe, which blocks until its writer is done) at its end.
            m_done = true;
            return 0;
        }
        if (m_first) {
            m_first = false;
            if (got >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
                // The regions overlap, so memmove and not memcpy. Of 10 bytes read, the last 7
                // move to the front. The mark holds no line break, so the line count is not
                // affected.
                std::memmove(data, data + 3, std::size_t(got - 3));
                got -= 3;
            }
        }
        const void *nul = std::memchr(data, '\0', std::size_t(got));
        if (nul) {
            got = static_cast<const char *>(nul) - data;
            m_nulLine = m_lines + std::count(data, data + got, '\n') + 1;
            m_done = true;
        }
        m_lines += std::count(data, data + got, '\n');
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_inner;
    bool m_first = true;
    bool m_done = false;
    qint64 m_lines = 0;
    qint64 m_nulLine = 0;
    QString m_innerError;
};

// --- clrmamepro text ---------------------------------------------------------

struct Token {
    enum Kind { Word, String, Open, Close, End };
    Kind kind = End;
    QString text;
    qint64 line = 0;
};

// Splits the byte stream into words, quoted strings and parentheses. It works on bytes and decodes
// a token as UTF-8 once it is complete, so a character split between two chunks comes out whole.
// False means a problem, with token->line telling where; the end of the input is a token of its
// own, not a failure.
class Tokenizer
{
public:
    explicit Tokenizer(QIODevice *device)
        : m_device(device)
    {
    }

    bool next(Token *token, QString *problem)
    {
        skipBlanks();
        // Taken after the blanks are skipped, so it is the line where the token starts.
        token->line = m_line;
        token->text.clear();
        const int c = peek();
        if (c < 0) {
            token->kind = Token::End;
            return true;
        }
        if (c == '(' || c == ')') {
            token->kind = c == '(' ? Token::Open : Token::Close;
            ++m_pos;
            return true;
        }
        if (c == '"')
            return quoted(token, problem);
        m_bytes.clear();
        // A parenthesis or a quote ends a word even without a blank: "game(" gives the word "game"
        // and then an open parenthesis. The ending character stays in the buffer for the next
        // call.
        for (int d = peek(); d >= 0 && !isBlank(char(d)) && d != '(' && d != ')' && d != '"'; d = peek()) {
            if (!append(char(d), problem))
                return false;
            ++m_pos;
        }
        token->kind = Token::Word;
        token->text = QString::fromUtf8(m_bytes);
        return true;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The next byte, or -1 at the end.
    int peek()
    {
        // The buffer is replaced just when it is used up, so m_pos is an index into the current
        // chunk and not a position in the list.
        if (m_pos >= m_buffer.size()) {
            m_buffer = m_device->read(kChunk);
            m_pos = 0;
            if (m_buffer.isEmpty())
                return -1;
        }
        // Through unsigned char, so that a byte such as 0xFF comes out as 255 and cannot be taken
        // for the -1 that marks the end.
        return static_cast<unsigned char>(m_buffer.at(m_pos));
    }

    bool append(char c, QString *problem)
    {
        // Counts bytes before decoding: 65536 are accepted and the next one is refused.
        if (m_bytes.size() >= kMaxValueBytes) {
            *problem = QStringLiteral("a value longer than %1 bytes").arg(kMaxValueBytes);
            return false;
        }
        m_bytes.append(c);
        return true;
    }

    void skipBlanks()
    {
        // The one place where lines are counted. This works because words and strings both stop in
        // front of a line break without consuming it.
        for (int c = peek(); c >= 0 && isBlank(char(c)); c = peek()) {
            if (c == '\n')
                ++m_line;
            ++m_pos;
        }
    }

    // Strings have no escapes and never span lines in these files.
    bool quoted(Token *token, QString *problem)
    {
        // Steps over the opening quote, which next() has seen but left in place.
        ++m_pos;
        m_bytes.clear();
        int c = peek();
        for (; c >= 0 && c != '"' && c != '\n'; c = peek()) {
            if (!append(char(c), problem))
                return false;
            ++m_pos;
        }
        // Reached with a line break or the end of the input instead of the closing quote. An empty
        // pair of quotes is fine and gives a String token with empty text.
        if (c != '"') {
            *problem = QStringLiteral("string not closed before the end of the line");
            return false;
        }
        token->kind = Token::String;
        token->text = QString::fromUtf8(m_bytes);
        ++m_pos;
        return true;
    }

    QIODevice *m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    QByteArray m_bytes;
    qint64 m_line = 1;
};

// One name of the text format with what follows it: `value` for a simple field, `children` when
// `block` is set. A whole top-level block is held as such a tree before it becomes an Entry.
struct Node {
    QString key;
    QString value;
    qint64 line = 0;
    bool block = false;
    std::vector<Node> children;
};

// Recursive descent over the tokens. Every failure goes through fail(), which sets the error and
// returns false, so callers just pass the false on.
class TextParser
{
public:
    TextParser(QIODevice *device, const QString &source)
        : m_tokens(device)
        , m_source(source)
    {
    }

    // Parses one top-level block after another and hands each entry on.
    bool parse(const EntryHandler &handler, QString *error)
    {
        for (;;) {
            Token key;
            if (!nextToken(&key, error))
                return false;
            if (key.kind == Token::End)
                return true;
            if (key.kind != Token::Word)
                return fail(error, key.line, QStringLiteral("a block name was expected here"));
            Token open;
            if (!nextToken(&open, error))
                return false;
            if (open.kind != Token::Open)
                return fail(error, open.line, QStringLiteral("\"(\" expected after \"%1\"").arg(key.text));
            Node node;
            node.key = key.text;
            node.line = key.line;
            node.block = true;
            // Shared by all nesting levels of this block, hence reset here and not in parseBody.
            m_nodes = 0;
            if (!parseBody(&node, 1, error))
                return false;
            // Other blocks, such as a header, are still parsed in full: that is how their closing
            // parenthesis is found. Their content is then dropped, but a syntax error inside them
            // fails the list.
            if (!isEntryKey(node.key))
                continue;
            Entry entry;
            // When the handler returns false, the error it has set is passed on as it is, without
            // a file name or line added here.
            if (!toEntry(node, &entry, error) || !handler(entry, error))
                return false;
        }
    }

private:
    bool nextToken(Token *token, QString *error)
    {
        QString problem;
        if (m_tokens.next(token, &problem))
            return true;
        return fail(error, token->line, problem);
    }

    bool fail(QString *error, qint64 line, const QString &what)
    {
        *error = located(m_source, line, what);
        return false;
    }

    // Expects the opening parenthesis to be consumed already and returns true after consuming the
    // matching closing one. The body of a top-level block has depth 1, so depth 32 is still
    // accepted and 33 fails.
    bool parseBody(Node *block, int depth, QString *error)
    {
        // Real lists nest three deep; a limit keeps a hostile file from exhausting the stack.
        constexpr int kMaxDepth = 32;
        if (depth > kMaxDepth)
            return fail(error, block->line, QStringLiteral("blocks nested too deeply"));
        for (;;) {
            Token key;
            if (!nextToken(&key, error))
                return false;
            if (key.kind == Token::Close)
                return true;
            if (key.kind == Token::End)
                return fail(
                    error, block->line,
                    QStringLiteral("block \"%1\" is not closed before the end of the file").arg(block->key));
            if (key.kind != Token::Word)
                return fail(error, key.line, QStringLiteral("a field name was expected here"));
            // Counts simple fields and nested blocks alike, at any depth, before their value is
            // read.
            if (++m_nodes > kMaxNodesPerEntry)
                return fail(error, key.line,
                            QStringLiteral("more than %1 fields in one entry").arg(kMaxNodesPerEntry));
            Token value;
            if (!nextToken(&value, error))
                return false;
            Node child;
            child.key = key.text;
            child.line = key.line;
            if (value.kind == Token::Open) {
                // A new entry inside an entry means the one before lost its ")".
                if (isEntryKey(key.text))
                    return fail(error, block->line,
                                QStringLiteral("block \"%1\" is not closed before the \"%2\" at line %3")
                                    .arg(block->key, key.text)
                                    .arg(key.line));
                child.block = true;
                if (!parseBody(&child, depth + 1, error))
                    return false;
            } else if (value.kind == Token::Word || value.kind == Token::String) {
                // Quoted or not makes no difference from here on.
                child.value = value.text;
            } else {
                // Here the token after the name was a closing parenthesis or the end of the list,
                // as in "rom ( name )".
                return fail(error, key.line, QStringLiteral("field \"%1\" has no value").arg(key.text));
            }
            block->children.push_back(std::move(child));
        }
    }

    // Keeps the simple fields and the rom blocks; other nested blocks are left out. Fields::insert
    // ignores a name it already has, so the first of a repeated field wins.
    bool toEntry(const Node &node, Entry *entry, QString *error)
    {
        entry->line = int(node.line);
        for (const Node &child : node.children) {
            if (!child.block) {
                entry->fields.insert(child.key, PlainText::line(child.value));
                continue;
            }
            if (!isRomKey(child.key))
                continue;
            Rom rom;
            rom.line = int(child.line);
            for (const Node &field : child.children) {
                // Repeats are skipped before the check, so a malformed second crc does not fail a
                // rom whose first one was good.
                if (field.block || rom.fields.contains(field.key))
                    continue;
                QString value = PlainText::line(field.value);
                QString problem;
                if (!acceptRomField(field.key, &value, &problem))
                    return fail(error, field.line, problem);
                rom.fields.insert(field.key, value);
            }
            entry->roms.append(rom);
        }
        return true;
    }

    Tokenizer m_tokens;
    QString m_source;
    int m_nodes = 0;
};

// --- Logiqx XML ----------------------------------------------------------------

class XmlParser
{
public:
    XmlParser(QIODevice *device, const QString &source)
        : m_xml(device)
        , m_source(source)
    {
    }

    bool parse(const EntryHandler &handler, QString *error)
    {
        // Moves to the root element, whatever its name; the loop below then walks its direct
        // children.
        if (!m_xml.readNextStartElement())
            return finish(error, QStringLiteral("no root element"));
        while (m_xml.readNextStartElement()) {
            if (!isEntryKey(m_xml.name().toString())) {
                m_xml.skipCurrentElement();
                continue;
            }
            Entry entry;
            if (!readEntry(&entry, error) || !handler(entry, error))
                return false;
        }
        // readNextStartElement returns false both at the end of the root and on an XML error, so
        // finish() has to tell the two apart.
        return finish(error, QString());
    }

private:
    bool finish(QString *error, const QString &problem)
    {
        // An XML error comes before `problem`, as it is usually the cause: an empty document, for
        // instance, is reported with the reader's own message. With neither, the result is true.
        if (m_xml.hasError()) {
            *error = located(m_source, m_xml.lineNumber(), m_xml.errorString());
            return false;
        }
        if (!problem.isEmpty()) {
            *error = located(m_source, m_xml.lineNumber(), problem);
            return false;
        }
        return true;
    }

    bool readEntry(Entry *entry, QString *error)
    {
        entry->line = static_cast<int>(m_xml.lineNumber());
        // Attributes go in before the child elements, so with the first value winning, a name
        // attribute beats a <name> child.
        for (const QXmlStreamAttribute &attribute : m_xml.attributes())
            entry->fields.insert(attribute.name().toString(), PlainText::line(attribute.value().toString()));
        int nodes = 0;
        while (m_xml.readNextStartElement()) {
            if (++nodes > kMaxNodesPerEntry)
                return finish(error,
                              QStringLiteral("more than %1 fields in one entry").arg(kMaxNodesPerEntry));
            const QString tag = m_xml.name().toString();
            if (isRomKey(tag)) {
                if (!readRom(entry, error))
                    return false;
            } else if (tag == QLatin1String("release")) {
                const QString region =
                    PlainText::line(m_xml.attributes().value(QLatin1String("region")).toString());
                // An empty region must not be stored: it would take the place of a region given by
                // a later <release>.
                if (!region.isEmpty())
                    entry->fields.insert(QStringLiteral("region"), region);
                m_xml.skipCurrentElement();
            } else {
                // Reads up to the end tag of this element, leaving out the text of nested ones, so
                // the loop goes on with the next sibling.
                const QString text =
                    PlainText::line(m_xml.readElementText(QXmlStreamReader::SkipChildElements)).trimmed();
                entry->fields.insert(tag, text);
            }
        }
        // The loop also ends on an XML error; without this check an entry cut short would be
        // handed on as complete.
        return !m_xml.hasError() || finish(error, QString());
    }

    // The rom's data are its attributes; child elements are skipped. XML forbids repeating an
    // attribute in a tag, so no test for repeats is needed as in the text format.
    bool readRom(Entry *entry, QString *error)
    {
        Rom rom;
        rom.line = static_cast<int>(m_xml.lineNumber());
        for (const QXmlStreamAttribute &attribute : m_xml.attributes()) {
            const QString key = attribute.name().toString();
            QString value = PlainText::line(attribute.value().toString());
            QString problem;
            if (!acceptRomField(key, &value, &problem)) {
                *error = located(m_source, rom.line, problem);
                return false;
            }
            rom.fields.insert(key, value);
        }
        // Has to come after the attributes are read, because it moves the reader on to the end
        // tag.
        m_xml.skipCurrentElement();
        entry->roms.append(rom);
        return true;
    }

    QXmlStreamReader m_xml;
    QString m_source;
};

// Peeks and consumes nothing, so the parser still starts at the first byte. The window grows from
// 4096 bytes to 16384, 65536 and 262144; a list with nothing but blanks up to there counts as
// text, as does an empty one.
bool isXml(QIODevice *device)
{
    for (qint64 size = 4096;; size *= 4) {
        const QByteArray start = device->peek(size);
        for (char c : start) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            return c == '<';
        }
        // Only blanks so far: look further, unless that was all there is.
        if (start.size() < size || size > kMaxValueBytes)
            return false;
    }
}

// `parse` is a plain function pointer, which lambdas without captures convert to. Entries are
// appended to `out` as they come, so after a failure it holds those read before the error.
bool collect(const QByteArray &text, const QString &source, File *out, QString *error,
             bool (*parse)(CheckedDevice *, const QString &, const EntryHandler &, QString *))
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    CheckedDevice device(&buffer);
    const EntryHandler keep = [out](const Entry &entry, QString *) {
        out->entries.append(entry);
        return true;
    };
    return parse(&device, source, keep, error);
}

// Runs one parser over the checked bytes; a NUL byte outranks what the parser
// made of the text cut short there.
bool parseChecked(CheckedDevice *device, const QString &source, const EntryHandler &handler, QString *error,
                  bool xml)
{
    bool parsed = false;
    if (xml) {
        XmlParser parser(device, source);
        parsed = parser.parse(handler, error);
    } else {
        TextParser parser(device, source);
        parsed = parser.parse(handler, error);
    }
    // Checked even when the parser succeeded: a NUL between two blocks of a text list looks to
    // TextParser like a normal end.
    if (device->nulLine() > 0) {
        *error = located(source, device->nulLine(), QStringLiteral("a NUL byte (this is no text file)"));
        return false;
    }
    if (!device->innerError().isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(source, device->innerError());
        return false;
    }
    return parsed;
}

} // namespace

bool readEntries(QIODevice *device, const QString &source, const EntryHandler &handler, QString *error)
{
    CheckedDevice checked(device);
    // The format test is an argument and so runs before parseChecked starts to consume the device.
    return parseChecked(&checked, source, handler, error, isXml(&checked));
}

bool readFileEntries(const QString &path, const EntryHandler &handler, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return readEntries(&file, path, handler, error);
}

// Takes the format as given, without looking at the first character; read() is the one that
// detects it.
bool readClrMamePro(const QByteArray &text, const QString &source, File *out, QString *error)
{
    return collect(text, source, out, error,
                   [](CheckedDevice *device, const QString &name, const EntryHandler &handler,
                      QString *problem) { return parseChecked(device, name, handler, problem, false); });
}

bool readLogiqxXml(const QByteArray &text, const QString &source, File *out, QString *error)
{
    return collect(text, source, out, error,
                   [](CheckedDevice *device, const QString &name, const EntryHandler &handler,
                      QString *problem) { return parseChecked(device, name, handler, problem, true); });
}

bool read(const QByteArray &text, const QString &source, File *out, QString *error)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return readEntries(
        &buffer, source,
        [out](const Entry &entry, QString *) {
            out->entries.append(entry);
            return true;
        },
        error);
}

bool readFile(const QString &path, File *out, QString *error)
{
    return readFileEntries(
        path,
        [out](const Entry &entry, QString *) {
            out->entries.append(entry);
            return true;
        },
        error);
}

} // namespace Dat
