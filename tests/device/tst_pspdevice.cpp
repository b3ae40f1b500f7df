// PSP memory sticks found among the mounts: the layouts a stick comes in, the
// configured path, and a stick that is plugged in and out while watched.
#include "core/device/pspdevice.h"
#include "core/device/safelyremove.h"
#include "stickfixture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using Device::PspDevice;

// Each slot builds its own sticks, so none relies on what another left behind. Most pass
// findDevices a made-up mount list whose mount point is an ordinary folder, which needs no right
// to mount anything. fat32VolumeFound and watchSeesStickComeAndGo work on real mounts and skip,
// with the reason, where the machine does not allow them.
class TestPspDevice : public QObject
{
    Q_OBJECT

private slots:
    void mountInfoNamesFileSystemAndSource();
    void layouts_data();
    void layouts();
    void configuredPathWins();
    void virtualFileSystemsAreNotLookedInto();
    void fat32VolumeFound();
    void watchSeesStickComeAndGo();
    void safelyRemoveSaysWhatHoldsIt();
};

void TestPspDevice::mountInfoNamesFileSystemAndSource()
{
    // Optional fields before the "-" vary in number; the source may hold escaped blanks.
    const QByteArray text =
        "36 35 98:0 / /media/u/PSP\\040STICK rw,nosuid shared:1 master:2 - vfat /dev/sdb1 rw\n"
        "40 1 0:5 / /proc rw - proc proc rw\n"
        "41 1 0:6 / /mnt/x rw - fuse.sshfs user@host:/a\\040b rw\n";
    // The first line has two optional fields and the others none, so the type is the tenth field
    // in one and the eighth in the others: only the lone "-" tells where it starts. "\040" is
    // octal for 32, the blank, and has to be decoded in the source as well as in the mount point.
    const QList<Platform::Mount> mounts = Platform::parseMountInfo(text);
    QCOMPARE(mounts.size(), 3);
    QCOMPARE(mounts.at(0).point, QStringLiteral("/media/u/PSP STICK"));
    QCOMPARE(mounts.at(0).fileSystem, QStringLiteral("vfat"));
    QCOMPARE(mounts.at(0).source, QStringLiteral("/dev/sdb1"));
    QCOMPARE(mounts.at(1).fileSystem, QStringLiteral("proc"));
    QCOMPARE(mounts.at(2).source, QStringLiteral("user@host:/a b"));
}

void TestPspDevice::layouts_data()
{
    // psp and iso are relative to the stick's root. They stay empty in the rows where nothing is
    // found, since layouts() returns before it reads them.
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("psp");
    QTest::addColumn<QString>("iso");
    QTest::addColumn<bool>("isoThere");
    QTest::addColumn<bool>("vita");

    QTest::newRow("memory stick") << QStringList{"PSP/GAME", "PSP/SAVEDATA", "ISO"} << true << "PSP"
                                  << "ISO" << true << false;
    // Letter case is ignored when matching, but the expected paths keep the spelling on the stick.
    // "psp_not" must not be taken for the PSP folder just because it starts alike.
    QTest::newRow("mixed letter case") << QStringList{"Psp/game", "psp_not/x", "iSo/RPG"} << true << "Psp"
                                       << "iSo" << true << false;
    // The ISO path is still given when the folder is missing, so a caller knows where games would
    // go; only isoThere tells the two cases apart.
    QTest::newRow("no ISO folder yet") << QStringList{"PSP/SAVEDATA"} << true << "PSP"
                                       << "ISO" << false << false;
    // Here both folders sit one level down, under pspemu, and that is what sets vita.
    QTest::newRow("PS Vita card") << QStringList{"pspemu/PSP/SAVEDATA", "pspemu/ISO", "app"} << true
                                  << "pspemu/PSP"
                                  << "pspemu/ISO" << true << true;
    QTest::newRow("no PSP folder") << QStringList{"DCIM", "ISO"} << false << ""
                                   << "" << false << false;
    // An ISO folder alone does not make a stick, at the root or under pspemu: the PSP folder
    // decides.
    QTest::newRow("pspemu without PSP") << QStringList{"pspemu/ISO"} << false << ""
                                        << "" << false << false;
}

void TestPspDevice::layouts()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, found);
    QFETCH(QString, psp);
    QFETCH(QString, iso);
    QFETCH(bool, isoThere);
    QFETCH(bool, vita);
    StickFixture stick;
    // make() returns the reason it failed, or nothing on success, so comparing with an empty
    // string prints that reason when the fixture cannot be built.
    QCOMPARE(stick.make(StickFixture::Kind::Folder, folders), QString());
    // The folder really lies on whatever file system holds it; "vfat" is only claimed here, and
    // the check on fileSystem below shows that the type is taken from this entry.
    const QList<Platform::Mount> mounts{
        {7, stick.root(), QStringLiteral("vfat"), QStringLiteral("/dev/sdz1")}};
    const QList<PspDevice> devices = Device::findDevices(mounts, QString());
    QCOMPARE(devices.size(), found ? 1 : 0);
    // The list is empty in these rows, and first() must not be called on an empty list.
    if (!found)
        return;
    const PspDevice &device = devices.first();
    QCOMPARE(device.root, stick.root());
    QCOMPARE(device.pspFolder, stick.root() + QLatin1Char('/') + psp);
    QCOMPARE(device.isoFolder, stick.root() + QLatin1Char('/') + iso);
    QCOMPARE(device.isoFolderExists, isoThere);
    QCOMPARE(device.vita, vita);
    QCOMPARE(device.fileSystem, QStringLiteral("vfat"));
    QCOMPARE(device.label, QStringLiteral("stick"));
    // The sizes are those of the disk under the folder and differ by machine, so only their bounds
    // can be checked.
    QVERIFY(device.totalBytes > 0);
    QVERIFY(device.freeBytes >= 0 && device.freeBytes <= device.totalBytes);
}

void TestPspDevice::configuredPathWins()
{
    StickFixture configured, mounted, mountedTwice;
    QCOMPARE(configured.make(StickFixture::Kind::Folder, {"PSP/GAME"}), QString());
    QCOMPARE(mounted.make(StickFixture::Kind::Folder, {"PSP/GAME"}), QString());
    // The configured stick is listed second on purpose: finding it first in the result shows it
    // was moved ahead rather than left in mount order.
    const QList<Platform::Mount> mounts{{7, mounted.root(), QStringLiteral("vfat"), QString()},
                                        {8, configured.root(), QStringLiteral("vfat"), QString()}};
    // With the slash at its end the configured path is not the same text as the mount point. Both
    // must still count as one stick, or three devices would come back instead of two.
    const QList<PspDevice> devices = Device::findDevices(mounts, configured.root() + QStringLiteral("/"));
    QCOMPARE(devices.size(), 2); // both plugged: both offered, the configured one first and once
    QCOMPARE(devices.at(0).root, configured.root());
    QVERIFY(devices.at(0).configured);
    QCOMPARE(devices.at(1).root, mounted.root());
    QVERIFY(!devices.at(1).configured);

    // Set but not there (unplugged): the mounts are still looked at.
    const QList<PspDevice> without = Device::findDevices(mounts, configured.outside(QStringLiteral("gone")));
    // Both sticks now come from the mounts alone, so the first one no longer carries the
    // configured mark.
    QCOMPARE(without.size(), 2);
    QVERIFY(!without.at(0).configured);
}

void TestPspDevice::virtualFileSystemsAreNotLookedInto()
{
    StickFixture stick;
    QCOMPARE(stick.make(StickFixture::Kind::Folder, {"PSP"}), QString());
    // The folder does hold a PSP folder, so nothing but the type can keep it out. With nfs4 and
    // fuse.sshfs a mere look may block while the server is out of reach.
    for (const char *type : {"proc", "sysfs", "nfs4", "fuse.sshfs"}) {
        const QList<Platform::Mount> mounts{{7, stick.root(), QString::fromLatin1(type), QString()}};
        QVERIFY2(Device::findDevices(mounts, QString()).isEmpty(), type);
    }
}

void TestPspDevice::fat32VolumeFound()
{
    StickFixture stick;
    const QString why = stick.make(StickFixture::Kind::Fat32, {"PSP/GAME", "PSP/SAVEDATA", "iso/ACTION"}, 48);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // This overload takes no mount list and looks at the machine's own, where a real stick may be
    // present too. The volume is therefore searched for by its root, and the number of devices is
    // not checked.
    const QList<PspDevice> devices = Device::findDevices(QString());
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const PspDevice &d) { return d.root == stick.root(); });
    QVERIFY(device != devices.end());
    QCOMPARE(device->fileSystem, QStringLiteral("vfat"));
    QVERIFY(device->source.startsWith(QLatin1String("/dev/loop")));
    QCOMPARE(device->isoFolder, stick.root() + QStringLiteral("/iso"));
    // The shifts turn MiB into bytes: more than 41943040 and at most 50331648. The total may fall
    // short of 48 MiB because FAT keeps its tables and reserved sectors on the same volume.
    QVERIFY(device->totalBytes > 40ll << 20 && device->totalBytes <= 48ll << 20);
    PspDevice named;
    // A folder inside the stick is enough to name it: the device filled in has the stick's root,
    // not the folder asked for.
    QVERIFY(Device::deviceNamed(stick.root() + QStringLiteral("/iso"), QString(), &named));
    QCOMPARE(named.root, stick.root());
}

void TestPspDevice::watchSeesStickComeAndGo()
{
    const QString why = PrivateMounts::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    const QString staging = dir.filePath(QStringLiteral("staging"));
    const QString point = dir.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(staging) && QDir().mkpath(point));
    // Declared after dir and so destroyed before it, while the two folders still exist, also when
    // a failed check leaves the slot early.
    PrivateMounts::Leftovers leftovers;
    leftovers.add(staging);
    leftovers.add(point);

    Device::DeviceWatch watch;
    QVERIFY(std::none_of(watch.devices().begin(), watch.devices().end(),
                         [&](const PspDevice &d) { return d.root == point; }));
    // Both spies are connected before anything is mounted, so no signal can slip by unseen.
    QSignalSpy appeared(&watch, &Device::DeviceWatch::appeared);
    QSignalSpy gone(&watch, &Device::DeviceWatch::gone);

    // A stick arrives with its files already there, as a plugged one does.
    QCOMPARE(PrivateMounts::mountTmpfs(staging), QString());
    // The tree is filled at the staging folder and then moved as a whole. Mounted straight at the
    // watched point, it could be looked at while still empty and be passed over as no stick.
    QVERIFY(QDir().mkpath(staging + QStringLiteral("/PSP/GAME")));
    QCOMPARE(PrivateMounts::move(staging, point), QString());
    // wait() counts only signals that arrive during the call. One that came earlier makes it time
    // out, and the second test then accepts it.
    QVERIFY(appeared.wait(10000) || !appeared.isEmpty());
    // Another stick may turn up on the machine in the meantime, so the signal with this mount
    // point is picked out.
    const auto arrived = std::find_if(appeared.begin(), appeared.end(), [&](const QList<QVariant> &args) {
        return args.at(0).value<PspDevice>().root == point;
    });
    QVERIFY(arrived != appeared.end());
    QCOMPARE(arrived->at(0).value<PspDevice>().fileSystem, QStringLiteral("tmpfs"));

    QCOMPARE(PrivateMounts::unmount(point), QString());
    QVERIFY(gone.wait(10000) || !gone.isEmpty());
    // The signal carries the device as it was known, since after the unmount nothing at that path
    // could describe it.
    QCOMPARE(gone.last().at(0).value<PspDevice>().root, point);
    QVERIFY(std::none_of(watch.devices().begin(), watch.devices().end(),
                         [&](const PspDevice &d) { return d.root == point; }));
}

void TestPspDevice::safelyRemoveSaysWhatHoldsIt()
{
    StickFixture stick;
    QCOMPARE(stick.make(StickFixture::Kind::Folder, {"PSP/GAME"}), QString());
    // A program whose working folder is on the stick keeps it busy.
    QProcess holder;
    holder.setWorkingDirectory(stick.root() + QStringLiteral("/PSP/GAME"));
    // Without arguments cat reads its standard input and so keeps running, in that folder, until
    // the write channel is closed.
    holder.start(QStringLiteral("cat"), QStringList());
    QVERIFY(holder.waitForStarted());
    const qint64 pid = holder.processId();
    // Asked while cat runs but compared only after it has ended: a failed QCOMPARE returns at once
    // and would leave the process behind.
    const QStringList holders = Device::holdersOf(stick.root());
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished());
    QCOMPARE(holders, QStringList{QStringLiteral("cat (pid %1)").arg(pid)});
    QVERIFY(Device::holdersOf(stick.root()).isEmpty());

    // A folder is no drive: synced, and nothing is said to be unmounted.
    PspDevice device;
    QVERIFY(Device::describeDevice(stick.root(), &device));
    const Device::Removal removal = Device::safelyRemove(device);
    QVERIFY(!removal.unmounted);
    QVERIFY2(removal.message.contains(QLatin1String("nothing to unmount")), qPrintable(removal.message));
    // A drive this machine cannot unmount from here: how to do it is said.
    device.source = QStringLiteral("/dev/quindle-no-such-disk");
    // Only the source has changed since the call before, so the different message comes from that
    // alone. It has to name the device for the user to act on it.
    const Device::Removal told = Device::safelyRemove(device);
    QVERIFY(!told.unmounted);
    QVERIFY2(told.message.contains(QLatin1String("/dev/quindle-no-such-disk")), qPrintable(told.message));
}

QTEST_GUILESS_MAIN(TestPspDevice)
#include "tst_pspdevice.moc"
