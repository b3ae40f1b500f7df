/*
 * Turns text and raw file names into one visible field. A single pass takes a code point at a
 * time, classifies it by its Unicode category and appends either an escape or the original
 * characters. Byte names are decoded first: a clean round trip goes through that pass whole,
 * another name byte by byte.
 */
#include "core/common/terminaltext.h"

namespace TerminalText
{

QString escaped(const QString &text)
{
    QString field;
    field.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        qsizetype length = 1;
        // A surrogate pair is joined before it is classified, so U+E0001 becomes one \U000e0001.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            length = 2;
        }
        const QChar::Category category = QChar::category(code);
        if (code == '\\')
            field += QLatin1String("\\\\");
        else if (code == '\t')
            field += QLatin1String("\\t");
        else if (code == '\n')
            field += QLatin1String("\\n");
        else if (code == '\r')
            field += QLatin1String("\\r");
        else if (code < 0x80 && category == QChar::Other_Control)
            field += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        else if (category == QChar::Other_Control || category == QChar::Other_Format ||
                 category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            field += code > 0xFFFF ? QStringLiteral("\\U%1").arg(uint(code), 8, 16, QLatin1Char('0'))
                                   : QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
        else
            field += text.mid(i, length);
        i += length - 1;
    }
    return field;
}

QString escapedName(const QByteArray &name)
{
    const QString decoded = QString::fromUtf8(name);
    // Invalid bytes decode to U+FFFD and do not encode back to themselves, which sends such a name
    // to the loop below.
    if (decoded.toUtf8() == name)
        return escaped(decoded);
    QString text;
    for (const char byte : name) {
        // Where char is signed, byte 0xE9 would otherwise widen to a huge number.
        const auto value = uint(static_cast<unsigned char>(byte));
        text += value < 0x80 ? escaped(QString(QLatin1Char(byte)))
                             : QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return text;
}

} // namespace TerminalText
