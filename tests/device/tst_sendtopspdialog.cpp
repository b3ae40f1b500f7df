// "Send to PSP" as the user sees it: the plan for a stick, the send, and the
// stick's format remembered for next time.
#include "gui/common/appsettings.h"
#include "gui/device/sendtopspdialog.h"
#include "stickfixture.h"
#include "testworkspace.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace
{
// Finds a button by its exact text and gives null if there is none, which also lets a test wait
// for a button to appear.
QPushButton *button(QDialog &dialog, const QString &text)
{
    for (QPushButton *each : dialog.findChildren<QPushButton *>()) {
        if (each->text() == text)
            return each;
    }
    return nullptr;
}

// Reads top-level rows only. In the dialog's list column 1 is the name on the stick, 3 the size
// and 4 the remark.
QStringList column(QTreeWidget *tree, int column)
{
    QStringList texts;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        texts << tree->topLevelItem(row)->text(column);
    return texts;
}
} // namespace

class TestSendToPspDialog : public QObject
{
    Q_OBJECT

private slots:
    void plansSendsAndRemembers();
    void noStickSaysSo();
};

void TestSendToPspDialog::plansSendsAndRemembers()
{
    TestWorkspace workspace;
    StickFixture stick;
    QCOMPARE(stick.make(StickFixture::Kind::Folder, {"PSP/GAME", "iso"}), QString());
    AppSettings::instance()->pspdevpath = stick.root();
    // FAT32 allows no colon in a name, so "Lumen: Drift" has to become "Lumen_ Drift" on the
    // stick.
    const QString game = workspace.writeFile(QStringLiteral("umd/Lumen: Drift.iso"), imageBytes(300, 3));
    const QString missing = workspace.path(QStringLiteral("umd/gone.iso"));

    {
        SendToPspDialog dialog({game, missing});
        dialog.show();
        auto *device = dialog.findChild<QComboBox *>();
        QVERIFY(device);
        QCOMPARE(device->currentText().left(5), QStringLiteral("stick"));
        auto *items = dialog.findChild<QTreeWidget *>();
        QCOMPARE(items->topLevelItemCount(), 2);
        QCOMPARE(column(items, 1).first(), QStringLiteral("Lumen_ Drift.iso"));
        QVERIFY(column(items, 4).at(0).startsWith(QLatin1String("renamed: FAT32")));
        // A file that is missing keeps its row and says why it is left out, rather than vanishing
        // from the list.
        QVERIFY(column(items, 4).at(1).startsWith(QLatin1String("not sent: ")));

        // ZSO for this stick.
        const QList<QComboBox *> boxes = dialog.findChildren<QComboBox *>();
        // The boxes are told apart by their order in the dialog alone: the device first, the
        // format second.
        QComboBox *format = boxes.at(1);
        format->setCurrentIndex(format->findText(QStringLiteral("ZSO")));
        // Choosing a format renews the plan at once, before anything is sent, so the ending
        // changes from .iso to .zso.
        QCOMPARE(column(items, 1).first(), QStringLiteral("Lumen_ Drift.zso"));
        QVERIFY(column(items, 3).first().startsWith(QLatin1String("about ")));

        QPushButton *send = button(dialog, QStringLiteral("Send"));
        QVERIFY(send && send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        // The send goes on while the event loop runs, and the Close button marks its end; the
        // macro keeps handling events for up to 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(button(dialog, QStringLiteral("Close")) != nullptr, 60000);
        QCOMPARE(column(items, 4).first(), QStringLiteral("sent"));
        QVERIFY(QFile::exists(stick.root() + QStringLiteral("/iso/Lumen_ Drift.zso")));
    }

    // Next time the stick opens with its format, and the name there now is not taken again.
    SendToPspDialog again({game});
    QCOMPARE(again.findChildren<QComboBox *>().at(1)->currentText(), QStringLiteral("ZSO"));
    // The first dialog is gone by now, so ZSO comes from what was stored. The file it sent holds
    // the plain name, so the plan moves on to "(2)".
    QCOMPARE(again.plan().items.first().name, QStringLiteral("Lumen_ Drift (2).zso"));
}

void TestSendToPspDialog::noStickSaysSo()
{
    TestWorkspace workspace;
    // This path is never created, so the configured stick counts as unplugged.
    AppSettings::instance()->pspdevpath = workspace.path(QStringLiteral("unplugged"));
    SendToPspDialog dialog({workspace.writeFile(QStringLiteral("a.iso"), imageBytes(4, 1))});
    // Only a stick among the machine's own mounts could be offered; none is in a test machine.
    if (dialog.findChild<QComboBox *>()->isEnabled())
        QSKIP("this machine has a PSP memory stick mounted");
    QVERIFY(!button(dialog, QStringLiteral("Send"))->isEnabled());
    QVERIFY(dialog.findChild<QComboBox *>()->currentText().contains(QLatin1String("No PSP memory stick")));
}

// Widgets need a QApplication, which the guiless main of the other device tests does not create.
QTEST_MAIN(TestSendToPspDialog)
#include "tst_sendtopspdialog.moc"
