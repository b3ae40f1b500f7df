#include "core/catalogue/catalogueupdate.h"

#include "core/catalogue/partiallist.h"

#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryFile>

#include <cstdio>

namespace CatalogueUpdate
{

namespace
{
// The columns a user sees of a release and its game; older catalogues lack some.
const QStringList kShownColumns{
    QStringLiteral("title"),    QStringLiteral("type"),         QStringLiteral("region"),
    QStringLiteral("language"), QStringLiteral("publisher"),    QStringLiteral("description"),
    QStringLiteral("discid"),   QStringLiteral("genre"),        QStringLiteral("filesize"),
    QStringLiteral("firmware"), QStringLiteral("grouprelease"),
};
} // namespace

QString Changes::text(const QLocale &locale) const
{
    QString summary = QCoreApplication::translate("CatalogueUpdate", "%1 releases, %2 new, %3 changed")
                          .arg(locale.toString(releases), locale.toString(added), locale.toString(changed));
    if (removed > 0)
        summary +=
            QCoreApplication::translate("CatalogueUpdate", ", %1 removed").arg(locale.toString(removed));
    return summary;
}

QHash<QString, QString> releaseFacts(const QString &catalogueFile)
{
    static QAtomicInt counter;
    const QString connection =
        QStringLiteral("quindle-catalogue-facts-%1").arg(counter.fetchAndAddRelaxed(1));
    QHash<QString, QString> facts;
    {
        QSqlDatabase db = openCatalogueReadOnly(connection, catalogueFile);
        if (db.isOpen()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (query.exec(QStringLiteral("SELECT * FROM isospsp i LEFT JOIN advpsp a ON a.id = i.gameid "
                                          "ORDER BY i.id"))) {
                const QSqlRecord record = query.record();
                const int crcColumn = record.indexOf(QStringLiteral("crc"));
                QList<int> shown;
                for (const QString &name : kShownColumns) {
                    const int column = record.indexOf(name);
                    if (column >= 0)
                        shown << column;
                }
                while (crcColumn >= 0 && query.next()) {
                    const QString crc = query.value(crcColumn).toString().toUpper();
                    if (crc.isEmpty() || facts.contains(crc))
                        continue;
                    QStringList values;
                    for (const int column : std::as_const(shown))
                        values << query.value(column).toString();
                    facts.insert(crc, values.join(QChar(0x1f)));
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return facts;
}

Changes compare(const QHash<QString, QString> &before, const QHash<QString, QString> &after)
{
    Changes changes;
    changes.releases = after.size();
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend())
            ++changes.added;
        else if (*old != it.value())
            ++changes.changed;
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            ++changes.removed;
    }
    return changes;
}

bool import(const Catalogue::Sources &sources, const QString &target, const QString &previous,
            Changes *changes, QString *error, const std::function<void(int percent)> &step,
            const std::function<bool()> &stopped)
{
    const auto report = [&step](int percent) {
        if (step)
            step(percent);
    };
    const auto stop = [&stopped] { return stopped && stopped(); };
    if (PartialList::isPartialList(sources.dumps)) {
        *error =
            QCoreApplication::translate(
                "CatalogueUpdate", "%1 lists only some dumps (a fixdat or have list): as the catalogue it "
                                   "would leave every other image unknown")
                .arg(QDir::toNativeSeparators(sources.dumps));
        return false;
    }
    const QFileInfo targetInfo(target);
    if (!QDir().mkpath(targetInfo.absolutePath())) {
        *error = QCoreApplication::translate("CatalogueUpdate", "%1: cannot create the folder")
                     .arg(QDir::toNativeSeparators(targetInfo.absolutePath()));
        return false;
    }
    // Removed again on every way out but the last.
    QTemporaryFile built(targetInfo.absoluteFilePath() + QStringLiteral(".import-XXXXXX"));
    if (!built.open()) {
        *error =
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(built.fileTemplate()), built.errorString());
        return false;
    }
    built.close();

    report(0);
    if (!Catalogue::build(sources, built.fileName(), error))
        return false;
    report(70);
    if (stop())
        return false;
    const Changes found = compare(releaseFacts(previous), releaseFacts(built.fileName()));
    report(90);
    if (stop())
        return false;
    // std::rename replaces the file in one step: readers see the old or the new one.
    if (std::rename(QFile::encodeName(built.fileName()).constData(), QFile::encodeName(target).constData()) !=
        0) {
        *error = QCoreApplication::translate("CatalogueUpdate", "%1: cannot replace the file")
                     .arg(QDir::toNativeSeparators(target));
        return false;
    }
    built.setAutoRemove(false);
    report(100);
    if (changes)
        *changes = found;
    return true;
}

} // namespace CatalogueUpdate
