#include "core/common/plaintext.h"

namespace PlainText
{
namespace
{
// The code point at `i` (a pair of surrogates counts as one); `length` gets
// how many QChars it takes. A lone surrogate is returned as it is.
char32_t codePointAt(const QString &text, qsizetype i, qsizetype *length)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *length = 1;
    return c.unicode();
}

bool isLineBreak(char32_t code)
{
    return code == '\n' || code == '\r' || code == 0x2028 || code == 0x2029;
}

// Characters no plain text keeps: controls, format characters and surrogates
// without their other half (which no file name or UTF-8 text can hold).
bool isHidden(char32_t code)
{
    const QChar::Category category = QChar::category(code);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Other_Surrogate;
}

QString cleaned(const QString &text, bool oneLine)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 1;
        const char32_t code = codePointAt(text, i, &length);
        if (code == '\t' || (oneLine && isLineBreak(code)))
            plain += QLatin1Char(' ');
        else if (code == '\n' || code == 0x2028 || code == 0x2029)
            plain += QLatin1Char('\n');
        else if (!isHidden(code))
            plain += text.mid(i, length);
        i += length;
    }
    return plain;
}

QString unicodeEscape(char32_t code)
{
    return code > 0xFFFF ? QStringLiteral("\\U%1").arg(uint(code), 8, 16, QLatin1Char('0'))
                         : QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
}
} // namespace

QString clean(const QString &text)
{
    return cleaned(text, false);
}

QString line(const QString &text)
{
    return cleaned(text, true);
}

QString escaped(const QString &text, bool backslashes)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 1;
        const char32_t code = codePointAt(text, i, &length);
        if (code == '\\' && backslashes)
            out += QLatin1String("\\\\");
        else if (code == '\t')
            out += QLatin1String("\\t");
        else if (code == '\n')
            out += QLatin1String("\\n");
        else if (code == '\r')
            out += QLatin1String("\\r");
        else if (code < 0x80 && QChar::category(code) == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        else if (isHidden(code) || isLineBreak(code))
            out += unicodeEscape(code);
        else
            out += text.mid(i, length);
        i += length;
    }
    return out;
}

QString escapedName(const QByteArray &name)
{
    const QString decoded = QString::fromUtf8(name);
    if (decoded.toUtf8() == name)
        return escaped(decoded);
    QString text;
    for (const char byte : name) {
        const auto value = uint(static_cast<unsigned char>(byte));
        text += value < 0x80 ? escaped(QString(QLatin1Char(byte)))
                             : QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return text;
}

QByteArray jsonEscaped(const QByteArray &json)
{
    const QString text = QString::fromUtf8(json);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 1;
        const char32_t code = codePointAt(text, i, &length);
        // A raw tab or line break is the document's own layout: inside strings
        // QJsonDocument has escaped them already, as it has every other C0 control.
        const bool layout = code == '\t' || code == '\n' || code == '\r';
        if (!layout && (isHidden(code) || isLineBreak(code))) {
            for (qsizetype k = i; k < i + length; ++k)
                out += QStringLiteral("\\u%1").arg(uint(text.at(k).unicode()), 4, 16, QLatin1Char('0'));
        } else {
            out += text.mid(i, length);
        }
        i += length;
    }
    return out.toUtf8();
}

} // namespace PlainText
