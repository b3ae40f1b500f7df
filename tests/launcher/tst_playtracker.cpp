// Play time: fake emulators that run a while, followed by pidfd, counted into the
// library, across a quit and restart of the program.

#include "core/launcher/followedprocess.h"
#include "core/launcher/playtracker.h"
#include "core/library/userlibrary.h"

#include "fakeprogram.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Passed in upper and in lower case below; the tracker has to report it back in this upper-case
// spelling.
const QString kCrc = QStringLiteral("1A2B3C4D");
// Upper limit for the QTRY waits, which run the event loop and return as soon as their condition
// holds, so the long value costs time only in a failing test.
constexpr int kWaitMs = 20000;

// With no folder given the program starts in its own: path("emu/run") runs in path("emu"). The
// braces fill Launcher::Command by position, so the order program, arguments, folder matters.
Launcher::Command command(const QString &program, const QStringList &arguments = {},
                          const QString &workingDirectory = QString())
{
    return {program, arguments,
            workingDirectory.isEmpty() ? QFileInfo(program).absolutePath() : workingDirectory};
}

} // namespace

// Drives PlayTracker with small scripts in place of emulators and checks three views that must
// agree: what start() returns, the signals sent, and what the library file holds. A session is
// stored at the start, released with its time so far when the tracker is destroyed, and turned
// into play time when the program ends. Destroying a tracker stands for a quit, and
// resumeStoredSessions() on a new one for the next start. Qt Test calls init() and cleanup()
// around each test and each data row, so no row sees another's sessions.
class TestPlayTracker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startTicksFromStat_data();
    void startTicksFromStat();
    void argumentsReachTheProgramExactly();
    void startFailureSaysWhy_data();
    void startFailureSaysWhy();
    void countsPlayTime();
    void quitWhileRunningKeepsCounting();
    void storedSessionOfAnotherProcess_data();
    void storedSessionOfAnotherProcess();
    void quickEndIsNoPlayTime_data();
    void quickEndIsNoPlayTime();
    void withoutCrcNothingIsFollowed();
    void oneSessionIsCountedOnce_data();
    void oneSessionIsCountedOnce();

private:
    // Gives an absolute path without creating anything. It needs m_dir, so it works only between
    // init() and cleanup().
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Declared before m_library and therefore destroyed after it: the library closes its file
    // before the folder around it is deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserLibrary> m_library;
};

void TestPlayTracker::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so the tests below can expect "followed" to
    // be true without asking again.
    if (!Launcher::canFollowProcesses())
        QSKIP("this kernel has no pidfd_open");
}

void TestPlayTracker::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_library = std::make_unique<UserLibrary>(path(QStringLiteral("library.db")));
    QVERIFY(m_library->isOpen());
}

void TestPlayTracker::cleanup()
{
    // The library goes first, as its database file lies in the folder that m_dir removes.
    m_library.reset();
    m_dir.reset();
}

void TestPlayTracker::startTicksFromStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<qint64>("ticks");
    // What follows the name in /proc/<pid>/stat. The pid is field 1, the name field 2, S field 3,
    // and 1 to 18 are fields 4 to 21, which puts 424242 in field 22, the start time in clock
    // ticks.
    const QByteArray rest = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 99 100\n";
    QTest::newRow("plain") << "77 (PPSSPPSDL)" + rest << qint64(424242);
    // The name here is "a) b (c d)". Only the last closing parenthesis ends it; a parser that
    // stopped at the first, or split the whole line at blanks, would count the fields from the
    // wrong place.
    QTest::newRow("blanks and parentheses in the name") << "77 (a) b (c d))" + rest << qint64(424242);
    // Name and state are there, but the line ends long before field 22. The answer is -1, which
    // cannot be mistaken for a start time.
    QTest::newRow("too short") << QByteArray("77 (x) S 1 2 3") << qint64(-1);
    QTest::newRow("no name") << QByteArray("77 x S") << qint64(-1);
}

void TestPlayTracker::startTicksFromStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(qint64, ticks);
    QCOMPARE(Launcher::startTicksFromStat(stat), ticks);
    // The made-up lines prove the parsing; this reads the test's own, real entry, so that a
    // difference from the kernel's format would show.
    QVERIFY(Launcher::processStartTicks(::getpid()) > 0);
}

void TestPlayTracker::argumentsReachTheProgramExactly()
{
    const QString record = path(QStringLiteral("record.bin"));
    writeRecorder(path(QStringLiteral("emu/run")), record);
    // Quotes, a variable, a semicolon and a tilde would each be changed or acted on by a shell.
    // The name arrives unchanged only if the arguments are handed over as a list.
    const QString game = path(QStringLiteral("it's a \"game\" $HOME; rm -rf ~.iso"));
    QDir().mkpath(path(QStringLiteral("work dir")));
    const QString log = path(QStringLiteral("emu.log"));
    PlayTracker tracker(m_library.get());
    // Three arguments go in, the last one empty. It must arrive as an empty third argument and not
    // be dropped, which the comparison with the record checks. The folder has a blank in its name
    // for the same reason.
    const PlayTracker::Started started =
        tracker.start(command(path(QStringLiteral("emu/run")), {QStringLiteral("-x"), game, QString()},
                              path(QStringLiteral("work dir"))),
                      log, kCrc, QStringLiteral("user-1"));
    QVERIFY2(started.started, qPrintable(started.error));
    QVERIFY(started.followed);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), kWaitMs);
    QCOMPARE(readRecord(record), (Launched{path(QStringLiteral("work dir")), {"-x", game, ""}}));
    QVERIFY(QFile::exists(log));
    QTRY_COMPARE_WITH_TIMEOUT(tracker.runningCount(), 0, kWaitMs); // reaped before the next test
}

void TestPlayTracker::startFailureSaysWhy_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("reason");
    // Each row breaks one thing only: here the program can run but its folder is missing, in the
    // next the folder exists but the program is no executable. The reason therefore has to come
    // from the step that failed.
    QTest::newRow("no such working folder") << "emu/run"
                                            << "missing"
                                            << "cannot enter the folder";
    QTest::newRow("not executable") << "emu/plain"
                                    << "emu"
                                    << "Permission denied";
}

void TestPlayTracker::startFailureSaysWhy()
{
    QFETCH(QString, program);
    QFETCH(QString, workingDirectory);
    QFETCH(QString, reason);
    writeScript(path(QStringLiteral("emu/run")), "exit 0\n");
    // A file made by QFile gets no execute permission, so running it fails with EACCES, whose text
    // is "Permission denied". Root gets the same answer, since running needs at least one execute
    // bit.
    QFile plain(path(QStringLiteral("emu/plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    PlayTracker tracker(m_library.get());
    QSignalSpy ended(&tracker, &PlayTracker::noPlayTime);
    const PlayTracker::Started started = tracker.start(command(path(program), {}, path(workingDirectory)),
                                                       QString(), kCrc, QStringLiteral("e"));
    QVERIFY(!started.started);
    QVERIFY2(started.error.contains(reason), qPrintable(started.error));
    QCOMPARE(tracker.runningCount(), 0);
    QVERIFY(m_library->sessions().isEmpty());
    // With no children at all waitpid gives -1. A child still running would give 0, and one that
    // ended but was not collected would give its pid, so a failed start may leave neither behind.
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1); // nothing left to reap
}

void TestPlayTracker::countsPlayTime()
{
    writeScript(path(QStringLiteral("emu/run")), "sleep 2\n");
    {
        // The tracker keeps a plain pointer to the library, so this block must end before
        // m_library is replaced below.
        PlayTracker tracker(m_library.get());
        QSignalSpy added(&tracker, &PlayTracker::playTimeAdded);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // Started with the lower-case CRC, while isFollowing() and the signal are checked with the
        // upper-case one: both spellings have to mean the same game.
        QVERIFY(tracker
                    .start(command(path(QStringLiteral("emu/run"))), QString(), kCrc.toLower(),
                           QStringLiteral("user-1"))
                    .followed);
        QVERIFY(tracker.isFollowing(kCrc));
        QCOMPARE(m_library->sessions().size(), 1); // stored from the start
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, kWaitMs);
        QCOMPARE(added.first().at(0).toString(), kCrc);
        // Argument 1 is the game's total in seconds, not the length of this session; the second
        // run below must raise it by at least 2. The upper bound of 10 would catch a value in
        // milliseconds, about 2000 here.
        const qint64 total = added.first().at(1).toLongLong();
        QVERIFY2(total >= 2 && total < 10, qPrintable(QString::number(total)));
        // "before" carries milliseconds. A time cut to whole seconds can lie up to 999 ms earlier,
        // which the one second of slack allows for.
        QVERIFY(added.first().at(2).toDateTime() >= before.addSecs(-1));
        QCOMPARE(tracker.runningCount(), 0);
        QVERIFY(m_library->sessions().isEmpty());

        // A second session adds to the first.
        QVERIFY(
            tracker.start(command(path(QStringLiteral("emu/run"))), QString(), kCrc, QStringLiteral("user-1"))
                .followed);
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 2, kWaitMs);
        QVERIFY(added.last().at(1).toLongLong() >= total + 2);
    }
    // After a restart of the program the time is still there.
    m_library = std::make_unique<UserLibrary>(path(QStringLiteral("library.db")));
    const GameRecord record = m_library->record(kCrc);
    // Two runs of "sleep 2" give at least 4 seconds, read through a new connection and so from the
    // file itself.
    QVERIFY2(record.playSeconds >= 4 && record.playSeconds < 20,
             qPrintable(QString::number(record.playSeconds)));
    QVERIFY(record.lastPlayed.isValid());
}

void TestPlayTracker::quitWhileRunningKeepsCounting()
{
    const QString record = path(QStringLiteral("ran-to-the-end"));
    // The script sleeps before it writes the record, so the file's absence shows that it is still
    // running and its presence that it reached its end.
    writeRecorder(path(QStringLiteral("emu/run")), record, "sleep 3\n");
    qint64 pid = 0;
    {
        auto tracker = std::make_unique<PlayTracker>(m_library.get());
        const PlayTracker::Started started = tracker->start(command(path(QStringLiteral("emu/run"))),
                                                            QString(), kCrc, QStringLiteral("user-1"));
        QVERIFY(started.followed);
        pid = started.pid;
        // Waits with the event loop running. The check for at least 900 ms below leaves a little
        // room, because the tracker's count need not match this second exactly.
        QTest::qWait(1000);
        tracker.reset(); // the program quits
    }
    // The emulator runs on, and what it played so far is stored.
    QVERIFY(Launcher::processStartTicks(pid) > 0);
    QVERIFY(!QFile::exists(record));
    const QList<RunningSession> stored = m_library->sessions();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().pid, pid);
    QVERIFY(stored.first().countedMs >= 900);
    // The time so far sits in the stored session alone. It reaches the game's record when the
    // session ends, so it cannot be added twice.
    QCOMPARE(m_library->record(kCrc).playSeconds, 0);

    // The program starts again and follows the same emulator to its end.
    m_library = std::make_unique<UserLibrary>(path(QStringLiteral("library.db")));
    PlayTracker tracker(m_library.get());
    QSignalSpy added(&tracker, &PlayTracker::playTimeAdded);
    QCOMPARE(tracker.resumeStoredSessions(), 1);
    QVERIFY(tracker.isFollowing(kCrc));
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, kWaitMs);
    QVERIFY(QFile::exists(record)); // never stopped
    // The script runs for 3 seconds and the second tracker sees only about the last 2. A total of
    // at least 3 therefore shows that the time stored at the quit was carried on.
    const qint64 total = added.first().at(1).toLongLong();
    QVERIFY2(total >= 3 && total < 10, qPrintable(QString::number(total)));
    QVERIFY(m_library->sessions().isEmpty());
}

void TestPlayTracker::storedSessionOfAnotherProcess_data()
{
    QTest::addColumn<bool>("sameStart");
    QTest::addColumn<bool>("sameBoot");
    QTest::addColumn<bool>("followed");
    // The pid is this test's own, which runs: only its start time tells it apart.
    QTest::newRow("same process") << true << true << true;
    // A pid alone does not name a process, as the kernel hands it out again. Pid, start ticks and
    // boot id must all match: start ticks count from boot, so equal numbers from another boot mean
    // nothing.
    QTest::newRow("pid reused by another process") << false << true << false;
    QTest::newRow("stored on another boot") << true << false << false;
}

void TestPlayTracker::storedSessionOfAnotherProcess()
{
    QFETCH(bool, sameStart);
    QFETCH(bool, sameBoot);
    QFETCH(bool, followed);
    const qint64 pid = ::getpid();
    const qint64 ticks = Launcher::processStartTicks(pid);
    QVERIFY(ticks > 0);
    // A session with 7000 ms counted and an empty owner, which leaves it free to be claimed. One
    // tick more than the real start time is enough to make it another process.
    QVERIFY(m_library->storeSession({pid, sameStart ? ticks : ticks + 1,
                                     sameBoot ? Launcher::bootId() : QStringLiteral("another-boot"), kCrc,
                                     QStringLiteral("user-1"), 7000, Launcher::monotonicMs(), QString()}));
    {
        PlayTracker tracker(m_library.get());
        QSignalSpy added(&tracker, &PlayTracker::playTimeAdded);
        // The signal is checked right after this call without waiting, so a session whose process
        // is gone must be settled before it returns: 7000 ms become 7 seconds and the stored
        // session goes.
        QCOMPARE(tracker.resumeStoredSessions(), followed ? 1 : 0);
        QCOMPARE(tracker.isFollowing(kCrc), followed);
        if (!followed) {
            // Gone while nobody watched: the time counted up to then is kept.
            QCOMPARE(added.size(), 1);
            QCOMPARE(added.first().at(1).toLongLong(), 7);
            QVERIFY(m_library->sessions().isEmpty());
        }
    }
    // Following stopped with the tracker; a followed session stays stored for next time.
    QCOMPARE(m_library->sessions().size(), followed ? 1 : 0);
}

void TestPlayTracker::quickEndIsNoPlayTime_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("played"); // the game was handed on: last played and one more play
    // The exit status tells the two rows apart. A quick end with 0 counts as a launcher that
    // passed the game on, a quick end with 3 as a game that never ran.
    QTest::newRow("handed on") << QByteArray("exit 0\n") << 0 << true;
    QTest::newRow("failed") << QByteArray("echo broken >&2\nexit 3\n") << 3 << false;
}

void TestPlayTracker::quickEndIsNoPlayTime()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, played);
    writeScript(path(QStringLiteral("emu/run")), body);
    PlayTracker tracker(m_library.get());
    QSignalSpy none(&tracker, &PlayTracker::noPlayTime);
    QSignalSpy added(&tracker, &PlayTracker::playTimeAdded);
    QVERIFY(tracker
                .start(command(path(QStringLiteral("emu/run"))), path(QStringLiteral("emu.log")), kCrc,
                       QStringLiteral("user-1"))
                .followed);
    // Only noPlayTime is waited for. playTimeAdded is read straight afterwards, so in the
    // handed-on case the tracker must have sent both by the time this wait ends.
    QTRY_COMPARE_WITH_TIMEOUT(none.size(), 1, kWaitMs);
    QCOMPARE(none.first().at(0).toString(), kCrc);
    QCOMPARE(none.first().at(1).toString(), QStringLiteral("user-1"));
    QCOMPARE(none.first().at(2).toInt(), status);
    const GameRecord record = m_library->record(kCrc);
    QCOMPARE(record.playSeconds, 0);
    if (played) {
        // The game runs on in the program it was handed to: it was played now, for no time counted.
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().at(1).toLongLong(), 0);
        QVERIFY(record.lastPlayed.isValid());
        // Within an hour of now: a local time stored as UTC, or the reverse, would be off by an
        // hour or more in most zones.
        QVERIFY(qAbs(record.lastPlayed.secsTo(QDateTime::currentDateTimeUtc())) < 3600);
        QCOMPARE(added.first().at(2).toDateTime(), record.lastPlayed);
        QCOMPARE(record.playCount, 1);
    } else {
        QCOMPARE(added.size(), 0);
        QCOMPARE(record, GameRecord()); // not even "last played"
    }
    QVERIFY(m_library->sessions().isEmpty());
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1); // reaped
}

void TestPlayTracker::withoutCrcNothingIsFollowed()
{
    const QString record = path(QStringLiteral("record.bin"));
    writeRecorder(path(QStringLiteral("emu/run")), record);
    PlayTracker tracker(m_library.get());
    const PlayTracker::Started started =
        tracker.start(command(path(QStringLiteral("emu/run")), {QStringLiteral("/ms/EBOOT.PBP")}), QString(),
                      QString(), QStringLiteral("user-1"));
    // An empty CRC gives nothing to count the time under, so the program starts but no session is
    // stored and runningCount() stays 0. Waiting for the record makes sure that it really ran.
    QVERIFY(started.started);
    QVERIFY(!started.followed);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), kWaitMs);
    QCOMPARE(readRecord(record).arguments, QStringList{"/ms/EBOOT.PBP"});
    QCOMPARE(tracker.runningCount(), 0);
    QVERIFY(m_library->sessions().isEmpty());
}

// Two programs on one library (each a tracker with a connection of its own) that both find
// a running session: exactly one follows it, and its time is counted once.
void TestPlayTracker::oneSessionIsCountedOnce_data()
{
    QTest::addColumn<QString>("leftBy");
    QTest::newRow("a program that quit") << "quit";
    QTest::newRow("a program that crashed") << "crashed";
    QTest::newRow("a program that still runs") << "running";
}

void TestPlayTracker::oneSessionIsCountedOnce()
{
    QFETCH(QString, leftBy);
    writeScript(path(QStringLiteral("emu/run")), "sleep 2\n");
    {
        PlayTracker first(m_library.get());
        QVERIFY(
            first.start(command(path(QStringLiteral("emu/run"))), QString(), kCrc, QStringLiteral("user-1"))
                .followed);
    } // it quits; the emulator plays on
    QCOMPARE(m_library->sessions().size(), 1);
    const RunningSession stored = m_library->sessions().first();
    // An empty owner marks a session as free. The tracker above gave it up when it was destroyed,
    // which is the starting point for each row.
    QVERIFY(stored.owner.isEmpty());
    if (leftBy == QLatin1String("crashed")) {
        // Its owner a process that is gone: no such process id exists.
        QVERIFY(m_library->claimSession(stored.pid, stored.startTicks, QString(),
                                        Launcher::bootId() + QStringLiteral("/999999999/1/0")));
    }
    const QString file = path(QStringLiteral("library.db"));
    UserLibrary runningLibrary(file);
    // Exists in each row but follows the session only in "running". In the others it counts
    // nothing and adds 0 to the sums below.
    PlayTracker running(&runningLibrary);
    if (leftBy == QLatin1String("running"))
        QCOMPARE(running.resumeStoredSessions(), 1);

    UserLibrary libraryA(file), libraryB(file);
    // Declared after the libraries they point to, so the trackers are destroyed first and can
    // still write their sessions.
    PlayTracker a(&libraryA), b(&libraryB);
    QSignalSpy addedA(&a, &PlayTracker::playTimeAdded), addedB(&b, &PlayTracker::playTimeAdded),
        addedRunning(&running, &PlayTracker::playTimeAdded);
    // C++ does not fix which of the two calls runs first, so either tracker may win the claim.
    // Only the sum is checked: 1 if the session was free or its owner gone, 0 if "running" holds
    // it.
    const int followed = a.resumeStoredSessions() + b.resumeStoredSessions();
    QCOMPARE(followed, leftBy == QLatin1String("running") ? 0 : 1);

    // The emulator ends: each tracker that follows it has looked once it is done.
    const auto counted = [&] { return addedA.size() + addedB.size() + addedRunning.size(); };
    QTRY_VERIFY_WITH_TIMEOUT(counted() >= 1, kWaitMs);
    // Waits until no tracker follows anything before counting the signals, so that a second, wrong
    // count from a slower tracker would be seen by the next check.
    QTRY_VERIFY_WITH_TIMEOUT(a.runningCount() + b.runningCount() + running.runningCount() == 0, kWaitMs);
    QCOMPARE(counted(), 1);
    const qint64 total = m_library->record(kCrc).playSeconds;
    QVERIFY2(total >= 2 && total < 10, qPrintable(QString::number(total)));
    QVERIFY(m_library->sessions().isEmpty());
}

// Runs the tests under a QCoreApplication: no display is needed, yet there is an event loop for
// the signals and timers.
QTEST_GUILESS_MAIN(TestPlayTracker)
#include "tst_playtracker.moc"
