#include "core/catalogue/datfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <vector>

namespace Dat
{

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

QString located(const QString &source, int line, const QString &what)
{
    return QStringLiteral("%1, line %2: %3").arg(source).arg(line).arg(what);
}

bool isEntryKey(const QString &key)
{
    return key == QLatin1String("game") || key == QLatin1String("machine") ||
           key == QLatin1String("resource");
}

bool isRomKey(const QString &key)
{
    return key == QLatin1String("rom") || key == QLatin1String("disk");
}

// Checks and normalises one rom field; false (with the reason) when it is unusable.
bool acceptRomField(const QString &key, QString *value, QString *problem)
{
    if (key == QLatin1String("crc")) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{8}$"));
        if (!hex.match(*value).hasMatch()) {
            *problem = QStringLiteral("bad CRC \"%1\" (8 hexadecimal digits expected)").arg(*value);
            return false;
        }
        *value = value->toUpper();
    } else if (key == QLatin1String("size")) {
        bool ok = false;
        value->toLongLong(&ok);
        if (!ok || value->startsWith(QLatin1Char('-'))) {
            *problem = QStringLiteral("bad size \"%1\"").arg(*value);
            return false;
        }
    }
    return true;
}

// --- clrmamepro text ---------------------------------------------------------

struct Token {
    enum Kind { Word, String, Open, Close, End };
    Kind kind = End;
    QString text;
    int line = 0;
};

class Tokenizer
{
public:
    explicit Tokenizer(const QByteArray &text)
        : m_text(text)
    {
    }

    bool next(Token *token, QString *problem)
    {
        skipBlanks();
        token->line = m_line;
        token->text.clear();
        if (m_pos >= m_text.size()) {
            token->kind = Token::End;
            return true;
        }
        const char c = m_text.at(m_pos);
        if (c == '(' || c == ')') {
            token->kind = c == '(' ? Token::Open : Token::Close;
            ++m_pos;
            return true;
        }
        if (c == '"')
            return quoted(token, problem);
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && !isBlank(m_text.at(m_pos)) && m_text.at(m_pos) != '(' &&
               m_text.at(m_pos) != ')' && m_text.at(m_pos) != '"')
            ++m_pos;
        token->kind = Token::Word;
        token->text = QString::fromUtf8(m_text.constData() + start, m_pos - start);
        return true;
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && isBlank(m_text.at(m_pos))) {
            if (m_text.at(m_pos) == '\n')
                ++m_line;
            ++m_pos;
        }
    }

    // Strings have no escapes and never span lines in these files.
    bool quoted(Token *token, QString *problem)
    {
        const qsizetype start = ++m_pos;
        while (m_pos < m_text.size() && m_text.at(m_pos) != '"' && m_text.at(m_pos) != '\n')
            ++m_pos;
        if (m_pos >= m_text.size() || m_text.at(m_pos) != '"') {
            *problem = QStringLiteral("string not closed before the end of the line");
            return false;
        }
        token->kind = Token::String;
        token->text = QString::fromUtf8(m_text.constData() + start, m_pos - start);
        ++m_pos;
        return true;
    }

    const QByteArray &m_text;
    qsizetype m_pos = 0;
    int m_line = 1;
};

struct Node {
    QString key;
    QString value;
    int line = 0;
    bool block = false;
    std::vector<Node> children;
};

class TextParser
{
public:
    TextParser(const QByteArray &text, const QString &source)
        : m_tokens(text)
        , m_source(source)
    {
    }

    bool parse(std::vector<Node> *top, QString *error)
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
            if (!parseBody(&node, 1, error))
                return false;
            top->push_back(std::move(node));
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

    bool fail(QString *error, int line, const QString &what)
    {
        *error = located(m_source, line, what);
        return false;
    }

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
                child.value = value.text;
            } else {
                return fail(error, key.line, QStringLiteral("field \"%1\" has no value").arg(key.text));
            }
            block->children.push_back(std::move(child));
        }
    }

    Tokenizer m_tokens;
    QString m_source;
};

bool toEntry(const Node &node, const QString &source, Entry *entry, QString *error)
{
    entry->line = node.line;
    for (const Node &child : node.children) {
        if (!child.block) {
            entry->fields.insert(child.key, child.value);
            continue;
        }
        if (!isRomKey(child.key))
            continue;
        Rom rom;
        rom.line = child.line;
        for (const Node &field : child.children) {
            if (field.block || rom.fields.contains(field.key))
                continue;
            QString value = field.value;
            QString problem;
            if (!acceptRomField(field.key, &value, &problem)) {
                *error = located(source, field.line, problem);
                return false;
            }
            rom.fields.insert(field.key, value);
        }
        entry->roms.append(rom);
    }
    return true;
}

// --- Logiqx XML ----------------------------------------------------------------

class XmlParser
{
public:
    XmlParser(const QByteArray &text, const QString &source)
        : m_xml(text)
        , m_source(source)
    {
    }

    bool parse(File *out, QString *error)
    {
        if (!m_xml.readNextStartElement())
            return finish(error, QStringLiteral("no root element"));
        while (m_xml.readNextStartElement()) {
            if (!isEntryKey(m_xml.name().toString())) {
                m_xml.skipCurrentElement();
                continue;
            }
            Entry entry;
            if (!readEntry(&entry, error))
                return false;
            out->entries.append(entry);
        }
        return finish(error, QString());
    }

private:
    bool finish(QString *error, const QString &problem)
    {
        if (m_xml.hasError()) {
            *error = located(m_source, static_cast<int>(m_xml.lineNumber()), m_xml.errorString());
            return false;
        }
        if (!problem.isEmpty()) {
            *error = located(m_source, static_cast<int>(m_xml.lineNumber()), problem);
            return false;
        }
        return true;
    }

    bool readEntry(Entry *entry, QString *error)
    {
        entry->line = static_cast<int>(m_xml.lineNumber());
        for (const QXmlStreamAttribute &attribute : m_xml.attributes())
            entry->fields.insert(attribute.name().toString(), attribute.value().toString());
        while (m_xml.readNextStartElement()) {
            const QString tag = m_xml.name().toString();
            if (isRomKey(tag)) {
                if (!readRom(entry, error))
                    return false;
            } else if (tag == QLatin1String("release")) {
                const QString region = m_xml.attributes().value(QLatin1String("region")).toString();
                if (!region.isEmpty())
                    entry->fields.insert(QStringLiteral("region"), region);
                m_xml.skipCurrentElement();
            } else {
                const QString text = m_xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                entry->fields.insert(tag, text);
            }
        }
        return !m_xml.hasError() || finish(error, QString());
    }

    bool readRom(Entry *entry, QString *error)
    {
        Rom rom;
        rom.line = static_cast<int>(m_xml.lineNumber());
        for (const QXmlStreamAttribute &attribute : m_xml.attributes()) {
            const QString key = attribute.name().toString();
            QString value = attribute.value().toString();
            QString problem;
            if (!acceptRomField(key, &value, &problem)) {
                *error = located(m_source, rom.line, problem);
                return false;
            }
            rom.fields.insert(key, value);
        }
        m_xml.skipCurrentElement();
        entry->roms.append(rom);
        return true;
    }

    QXmlStreamReader m_xml;
    QString m_source;
};

} // namespace

bool readClrMamePro(const QByteArray &text, const QString &source, File *out, QString *error)
{
    std::vector<Node> top;
    TextParser parser(text, source);
    if (!parser.parse(&top, error))
        return false;
    for (const Node &node : top) {
        if (!isEntryKey(node.key))
            continue;
        Entry entry;
        if (!toEntry(node, source, &entry, error))
            return false;
        out->entries.append(entry);
    }
    return true;
}

bool readLogiqxXml(const QByteArray &text, const QString &source, File *out, QString *error)
{
    XmlParser parser(text, source);
    return parser.parse(out, error);
}

bool read(const QByteArray &bytes, const QString &source, File *out, QString *error)
{
    // Files saved by some Windows editors start with a byte order mark.
    const QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '<')
            return readLogiqxXml(text, source, out, error);
        break;
    }
    return readClrMamePro(text, source, out, error);
}

bool readFile(const QString &path, File *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return read(file.readAll(), path, out, error);
}

} // namespace Dat
