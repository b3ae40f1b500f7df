/*
 * Answers each request with one Result, sent through listed(). The dumps, the filter words and a
 * read error stay in members between calls, so a request that changes only the images or options
 * goes straight to the comparison.
 */
#include "gui/collector/cataloguelister.h"

#include <QCollator>

#include <algorithm>

namespace
{
QStringList sortedWords(QStringList words)
{
    // Duplicates are matched exactly, so words that differ only in case both stay and end up side
    // by side.
    words.removeAll(QString());
    words.removeDuplicates();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(words.begin(), words.end(), collator);
    return words;
}
} // namespace

void CatalogueLister::list(quint64 generation, const QString &catalogueFile, bool reread,
                           const QList<CollectionImages::Image> &images, const HaveMissing::Options &options)
{
    // A request whose number equals m_latest still runs; an older one ends here without emitting
    // listed().
    if (generation < m_latest)
        return;
    if (!m_read || reread || catalogueFile != m_file) {
        m_file = catalogueFile;
        // Set before the read is tried, so a failure is kept too: the same file gives the same
        // error until `reread` is set.
        m_read = true;
        m_dumps.clear();
        m_readError.clear();
        if (!HaveMissing::readDumps(catalogueFile, &m_dumps, &m_readError))
            m_dumps.clear();
        QStringList regions, languages;
        for (const HaveMissing::Dump &dump : std::as_const(m_dumps)) {
            regions << dump.regions;
            languages << dump.languages;
        }
        m_regions = sortedWords(regions);
        m_languages = sortedWords(languages);
    }
    Result result;
    result.generation = generation;
    result.error = m_readError;
    result.regions = m_regions;
    result.languages = m_languages;
    if (m_readError.isEmpty())
        result.listing = HaveMissing::compare(m_dumps, images, options);
    emit listed(result);
}
