#include "core/catalogue/catalogue.h"

#include "core/catalogue/dumpname.h"
#include "core/storage/databases.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QVariant>

#include <cstdio>
#include <unistd.h>

namespace Catalogue
{

namespace
{

const QString kUnknownMultiplayer = QStringLiteral("<unkn>");
const QString kIsoType = QStringLiteral("ISO");

QString gameType(const QString &title)
{
    static const QRegularExpression demo(QStringLiteral("\\b(Demo|Taikenban)\\b"));
    static const QRegularExpression beta(QStringLiteral("\\((Beta|Proto|Prototype|Test-ban)\\b[^)]*\\)"));
    if (beta.match(title).hasMatch())
        return QStringLiteral("Beta");
    if (demo.match(title).hasMatch())
        return QStringLiteral("Demo");
    return QStringLiteral("Game");
}

void appendNew(QStringList *list, const QString &value)
{
    if (!value.isEmpty() && !list->contains(value))
        list->append(value);
}

// The first value any of the serials has.
QString lookUp(const QHash<QString, QString> &facts, const QStringList &serials)
{
    for (const QString &serial : serials) {
        const QString value = facts.value(DumpName::discId(serial));
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

// The game's languages: its tags in words, or what its region implies.
QStringList languagesOf(const DumpName::Parts &parts, const QString &datRegion)
{
    if (!parts.languages.isEmpty())
        return DumpName::languageWords(parts.languages);
    const QString implied =
        DumpName::impliedLanguage(parts.regions.isEmpty() ? datRegion : parts.regions.first());
    return implied.isEmpty() ? QStringList() : QStringList{implied};
}

class Mapper
{
public:
    explicit Mapper(const Facts &facts)
        : m_facts(facts)
    {
    }

    void add(const Dat::Entry &entry)
    {
        QString name = entry.value(QStringLiteral("name"));
        if (name.isEmpty())
            name = entry.value(QStringLiteral("description"));
        const DumpName::Parts parts = DumpName::parse(name);
        // Logiqx lists carry no region field: the name's tag then stands in.
        const QString datRegion = entry.value(QStringLiteral("region"));
        const QString regionKey = datRegion.isEmpty() ? parts.regions.join(QStringLiteral(", ")) : datRegion;
        const QString region = DumpName::flagRegion(datRegion.isEmpty() ? parts.regions.value(0) : datRegion);

        for (const Dat::Rom &rom : entry.roms) {
            const QString crc = rom.value(QStringLiteral("crc"));
            if (crc.isEmpty())
                continue;
            QString serial = rom.value(QStringLiteral("serial"));
            if (serial.isEmpty())
                serial = entry.serial();

            const auto known = m_releaseByCrc.constFind(crc);
            if (known != m_releaseByCrc.cend()) {
                Game &game = m_catalogue.games[known->first];
                appendNew(&game.releases[known->second].serials, serial);
                appendNew(&game.serials, serial);
                continue;
            }

            Game &game = gameFor(parts.title + QLatin1Char('\n') + regionKey, parts.title, region);
            for (const QString &language : languagesOf(parts, datRegion))
                appendNew(&game.languages, language);
            if (game.year.isEmpty())
                game.year = entry.value(QStringLiteral("releaseyear"));
            appendNew(&game.serials, serial);

            Release release;
            release.crc = crc;
            release.size = rom.value(QStringLiteral("size")).toLongLong();
            release.discId = DumpName::discId(serial);
            release.dumpName = name;
            appendNew(&release.serials, serial);
            release.isoNumber = game.releases.size() + 1;
            m_releaseByCrc.insert(crc, {game.id - 1, game.releases.size()});
            game.releases.append(release);
        }
    }

    Catalogue finish()
    {
        for (Game &game : m_catalogue.games) {
            game.publisher = lookUp(m_facts.publisher, game.serials);
            game.developer = lookUp(m_facts.developer, game.serials);
            const QString year = lookUp(m_facts.year, game.serials);
            if (!year.isEmpty())
                game.year = year;
            for (Release &release : game.releases)
                release.genre = lookUp(m_facts.genre, release.serials);
        }
        return m_catalogue;
    }

private:
    Game &gameFor(const QString &key, const QString &title, const QString &region)
    {
        const auto found = m_gameByKey.constFind(key);
        if (found != m_gameByKey.cend())
            return m_catalogue.games[*found];
        Game game;
        game.id = m_catalogue.games.size() + 1;
        game.title = title;
        game.region = region;
        game.type = gameType(title);
        m_gameByKey.insert(key, m_catalogue.games.size());
        m_catalogue.games.append(game);
        return m_catalogue.games.last();
    }

    const Facts &m_facts;
    Catalogue m_catalogue;
    QHash<QString, int> m_gameByKey;
    QHash<QString, std::pair<int, int>> m_releaseByCrc; // game index, release index
};

// --- writing ---------------------------------------------------------------------

const QStringList &schema()
{
    // Exactly the program's own tables, plus the two columns its details query names.
    static const QStringList statements{
        Databases::createAdvpsp,  Databases::addMultiplayerColumn,  Databases::addDescriptionColumn,
        Databases::createIsospsp, Databases::createIsospspCrcIndex, Databases::createIsospspGameIndex,
    };
    return statements;
}

// A null QString would be stored as NULL; the program shows text columns as
// text and sorts them, so unknown values are empty strings instead.
QString text(const QString &value)
{
    return value.isNull() ? QString(QLatin1String("")) : value;
}

bool run(QSqlQuery &query, QString *error)
{
    if (query.exec())
        return true;
    *error = query.lastError().text();
    return false;
}

bool fillDatabase(QSqlDatabase &db, const Catalogue &catalogue, QString *error)
{
    QSqlQuery query(db);
    for (const QString &pragma :
         {QStringLiteral("PRAGMA journal_mode=OFF"), QStringLiteral("PRAGMA synchronous=OFF")})
        query.exec(pragma);
    for (const QString &statement : schema()) {
        if (!query.exec(statement)) {
            *error = query.lastError().text();
            return false;
        }
    }
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }

    QSqlQuery game(db);
    game.prepare(Databases::insertGame);
    QSqlQuery release(db);
    release.prepare(Databases::insertRelease);
    int releaseId = 0;
    for (const Game &g : catalogue.games) {
        // Pictures live under data/img/<type>/<id>a.png: a game without them shows none.
        game.addBindValue(g.id);
        game.addBindValue(g.id);
        game.addBindValue(static_cast<int>(g.releases.size()));
        game.addBindValue(text(g.title));
        game.addBindValue(text(g.type));
        game.addBindValue(text(g.publisher));
        game.addBindValue(text(g.region));
        game.addBindValue(text(g.languages.join(QStringLiteral(", "))));
        game.addBindValue(kUnknownMultiplayer);
        game.addBindValue(text(g.description()));
        if (!run(game, error))
            return false;
        for (const Release &r : g.releases) {
            release.addBindValue(++releaseId);
            release.addBindValue(r.crc);
            release.addBindValue(kIsoType);
            release.addBindValue(text(r.dumpName));
            release.addBindValue(g.id);
            release.addBindValue(text(QString()));
            release.addBindValue(text(r.discId));
            release.addBindValue(text(r.genre));
            release.addBindValue(r.size);
            release.addBindValue(text(QString()));
            release.addBindValue(text(QString()));
            release.addBindValue(r.isoNumber);
            if (!run(release, error))
                return false;
        }
    }
    if (!db.commit()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

bool writeDatabaseFile(const QString &fileName, const Catalogue &catalogue, QString *error)
{
    static QAtomicInt counter;
    const QString connection = QStringLiteral("quindle-catalogue-%1").arg(counter.fetchAndAddRelaxed(1));
    bool written = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(fileName);
        if (!db.open())
            *error = db.lastError().text();
        else
            written = fillDatabase(db, catalogue, error);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return written;
}

// The rename must not publish a file whose pages are still only in the cache.
bool syncFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return ::fsync(file.handle()) == 0;
}

} // namespace

QString Game::description() const
{
    QStringList lines;
    if (!developer.isEmpty())
        lines << QStringLiteral("<b>Developer:</b> %1").arg(developer.toHtmlEscaped());
    if (!year.isEmpty())
        lines << QStringLiteral("<b>Released:</b> %1").arg(year.toHtmlEscaped());
    if (!serials.isEmpty())
        lines << QStringLiteral("<b>Serials:</b> %1").arg(serials.join(QStringLiteral(", ")).toHtmlEscaped());
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("<p>%1</p>").arg(lines.join(QStringLiteral("<br>")));
}

int Catalogue::releaseCount() const
{
    int count = 0;
    for (const Game &game : games)
        count += game.releases.size();
    return count;
}

void addFacts(const Dat::File &file, const QString &field, Facts *facts)
{
    QHash<QString, QString> *target = nullptr;
    QStringList keys{field};
    if (field == QLatin1String("genre")) {
        target = &facts->genre;
    } else if (field == QLatin1String("publisher")) {
        target = &facts->publisher;
    } else if (field == QLatin1String("developer")) {
        target = &facts->developer;
    } else if (field == QLatin1String("releaseyear")) {
        target = &facts->year;
        keys << QStringLiteral("year"); // the Logiqx name
    }
    if (!target)
        return;

    for (const Dat::Entry &entry : file.entries) {
        QString value;
        for (const QString &key : keys) {
            value = entry.value(key).trimmed();
            if (!value.isEmpty())
                break;
        }
        if (value.isEmpty())
            continue;
        QStringList serials;
        appendNew(&serials, entry.value(QStringLiteral("serial")));
        for (const Dat::Rom &rom : entry.roms)
            appendNew(&serials, rom.value(QStringLiteral("serial")));
        for (const QString &serial : serials) {
            const QString id = DumpName::discId(serial);
            if (!id.isEmpty() && !target->contains(id))
                target->insert(id, value);
        }
    }
}

Catalogue map(const Dat::File &dumps, const Facts &facts)
{
    Mapper mapper(facts);
    for (const Dat::Entry &entry : dumps.entries)
        mapper.add(entry);
    return mapper.finish();
}

bool write(const Catalogue &catalogue, const QString &output, QString *error)
{
    const QFileInfo target(output);
    if (!QDir().mkpath(target.absolutePath())) {
        *error = QStringLiteral("%1: cannot create the folder").arg(target.absolutePath());
        return false;
    }
    QTemporaryFile temporary(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        *error = QStringLiteral("%1: %2").arg(temporary.fileTemplate(), temporary.errorString());
        return false;
    }
    temporary.close();
    // Others read the shipped catalogue; a temporary file starts private.
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther);
    const QString temporaryName = temporary.fileName();

    QString problem;
    if (!writeDatabaseFile(temporaryName, catalogue, &problem)) {
        *error = QStringLiteral("%1: %2").arg(output, problem);
        return false;
    }
    if (!syncFile(temporaryName)) {
        *error = QStringLiteral("%1: cannot write the database to disk").arg(output);
        return false;
    }
    // std::rename replaces an existing file in one step.
    if (std::rename(QFile::encodeName(temporaryName).constData(), QFile::encodeName(output).constData()) !=
        0) {
        *error = QStringLiteral("%1: cannot replace the file").arg(output);
        return false;
    }
    temporary.setAutoRemove(false);
    return true;
}

bool build(const Sources &sources, const QString &output, QString *error, Catalogue *built)
{
    Dat::File dumps;
    if (!Dat::readFile(sources.dumps, &dumps, error))
        return false;

    Facts facts;
    const std::pair<QString, QString> factSources[] = {
        {sources.genre, QStringLiteral("genre")},
        {sources.publisher, QStringLiteral("publisher")},
        {sources.developer, QStringLiteral("developer")},
        {sources.year, QStringLiteral("releaseyear")},
    };
    for (const auto &[path, field] : factSources) {
        if (path.isEmpty())
            continue;
        Dat::File file;
        if (!Dat::readFile(path, &file, error))
            return false;
        addFacts(file, field, &facts);
    }

    const Catalogue catalogue = map(dumps, facts);
    if (catalogue.games.isEmpty()) {
        *error = QStringLiteral("%1: no dump with a CRC in it").arg(sources.dumps);
        return false;
    }
    if (!write(catalogue, output, error))
        return false;
    if (built)
        *built = catalogue;
    return true;
}

} // namespace Catalogue
