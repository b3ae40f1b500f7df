/*
 * Copies text in one pass, dropping what XML 1.0 cannot hold; nothing is escaped here.
 */
#include "core/common/xmltext.h"

QString xmlText(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A pair is copied in one step, because the test below refuses a surrogate taken alone.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed = (u >= 0x20 && !c.isSurrogate() && u != 0xFFFE && u != 0xFFFF) || u == 0x09 ||
                             u == 0x0A || u == 0x0D;
        if (allowed)
            clean += c;
    }
    return clean;
}
