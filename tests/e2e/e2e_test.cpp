// The product as a host meets it: Pinvale.so loaded with dlopen, driven through its
// five exports and its controls, pinging loopback and the hosts of a namespace lab.
#include "PluginLoader.h"
#include "files/configdir.h"
#include "widgets/dialogs.h"
#include "system/messages.h"
#include "echo_lab.h"
#include "fakes.h"
#include "plugin_suite.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// SetUp only prepares the settings file; each test that needs the page calls create() itself, so a
// test can first arrange its surroundings, as the lab test does by entering the client.
class EndToEnd : public testsupport::PluginSuite<> {
protected:
    void SetUp() override
    {
        QDir().mkpath(platform::ConfigDir());
        QFile ini(platform::ConfigDir() + "/PINGINI.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The data is certain to be in the file once ini is destroyed at the end of SetUp, which
        // comes before any create().
        ini.write(settings);
    }
    void TearDown() override
    {
        // The page goes while the base fixture still holds the plug-in. Tests that have already
        // freed it come through here as well, so ModulFree has to bear a second call.
        plugin->ModulFree();
        PluginSuite::TearDown();
    }

    // Returns null when no page is found and then leaves the control pointers null, so callers
    // assert on the result before they touch edit, log or the buttons.
    QWidget *create()
    {
        EXPECT_EQ(plugin->ModulCreate(10, 10, 292, 433, 3, 1, "IP-Ping", "", 4, 731), 0);
        page = PinvaleFindPage();
        if (!page)
            return nullptr;
        // Controls are looked up by type and object name; if either changes in the page, findChild
        // returns null and the tests cannot use that control.
        edit = page->findChild<QLineEdit *>("EditPing");
        log = page->findChild<QPlainTextEdit *>("MemoPing");
        ok = page->findChild<QAbstractButton *>("HotSpeedButtonOK");
        cancel = page->findChild<QAbstractButton *>("HotSpeedButtonUndo");
        combo = page->findChild<QComboBox *>("ComboBoxPing");
        // Takes a copy of the log during the broadcast itself, which lets a test tell what was
        // written before it from what came after.
        host.onMessage = [this] { logAtBroadcast = log->toPlainText(); };
        return page;
    }

    // Blank lines are dropped, so an index counts only lines with text.
    QStringList lines() const { return log->toPlainText().split('\n', Qt::SkipEmptyParts); }

    // Lets the event loop run until the log has n lines or the time is up.
    bool waitForLines(int n, int ms = 5000)
    {
        // Returns as soon as there are at least n lines. A test that needs exactly n has to
        // compare the size afterwards.
        return testsupport::waitFor([&] { return lines().size() >= n; }, ms);
    }

    QByteArray settings = "[PING]\nTIMEOUT=1000\n";
    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    testsupport::FakeDpi dpi{96};
    testsupport::HostRecorder host;
    QString logAtBroadcast; // the log as it stood at the last broadcast
    // Becomes null by itself when the page is destroyed, which the tests use to observe the
    // destruction. The raw control pointers below do not, and must not be used after that.
    QPointer<QWidget> page;
    QLineEdit *edit = nullptr;
    QPlainTextEdit *log = nullptr;
    QAbstractButton *ok = nullptr;
    QAbstractButton *cancel = nullptr;
    QComboBox *combo = nullptr;
};

TEST(PluginLoading, ALibraryWithoutTheExportsIsNamedWithWhatItLacks)
{
    PluginLoader loader;
    // This file is expected to fail for its missing exports, whereas the path further down fails
    // because nothing can be loaded from it.
    EXPECT_FALSE(loader.load(BRANNOC_PATH));
    EXPECT_TRUE(loader.error().endsWith("missing ModulNr, ModulSaveChanges, ModulChanged, ModulFree, ModulCreate"))
        << loader.error().toStdString();
    // A failed load must leave the function pointers null, so that a caller can't reach into a
    // library that was turned down.
    EXPECT_EQ(loader.ModulCreate, nullptr);
    EXPECT_FALSE(loader.load("/nonexistent/Pinvale.so"));
    EXPECT_TRUE(loader.error().startsWith("Cannot load /nonexistent/Pinvale.so: ")) << loader.error().toStdString();
}

TEST_F(EndToEnd, ADottedAddressRunsCompletelyBeforeTheOkActionReturns)
{
    ASSERT_NE(create(), nullptr);
    edit->setText("127.0.0.1");
    EXPECT_EQ(plugin->ModulSaveChanges(), 1);
    // No event loop has been run by the test since the OK action, so all four lines must have been
    // written inside ModulSaveChanges.
    ASSERT_EQ(lines().size(), 4) << log->toPlainText().toStdString();
    EXPECT_EQ(lines()[0], "Resolving host '127.0.0.1'");
    EXPECT_EQ(lines()[1], "Host '127.0.0.1' is 127.0.0.1");
    EXPECT_EQ(lines()[2], "Sending 56 bytes to 127.0.0.1 (127.0.0.1)");
    // Only the start and the end of the line are compared, because the round trip time between
    // them varies.
    EXPECT_TRUE(lines()[3].startsWith("Received 56 bytes from 127.0.0.1 in ")) << lines()[3].toStdString();
    EXPECT_TRUE(lines()[3].endsWith(" msecs"));
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0].command, 9999);
    // This split keeps empty parts, so a count of 4 also shows that the log had no blank line at
    // that moment.
    EXPECT_EQ(logAtBroadcast.split('\n').size(), 4) << "9999 comes after the echo";
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(combo->count(), 1) << "the host became a favourite";
    QFile ini(platform::ConfigDir() + "/PINGINI.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains("PINGFavoriten")) << "the list reaches the file only with a pick";
}

TEST_F(EndToEnd, ANameResolvesAfterTheOkActionHasReturned)
{
    ASSERT_NE(create(), nullptr);
    edit->setText("localhost");
    ok->click();
    // A name needs the event loop to finish its lookup, so right after the click only the first
    // line can be there.
    EXPECT_EQ(lines(), QStringList{"Resolving host 'localhost'"});
    ASSERT_EQ(host.received.size(), 1u) << "9999 before the lookup completes";
    EXPECT_TRUE(ok->isEnabled());
    // The remaining three lines appear while this wait runs the event loop.
    ASSERT_TRUE(waitForLines(4)) << log->toPlainText().toStdString();
    EXPECT_EQ(lines()[1], "Host 'localhost' is 127.0.0.1");
    EXPECT_TRUE(lines()[3].startsWith("Received 56 bytes from 127.0.0.1"));
}

TEST_F(EndToEnd, ANameThatDoesNotResolveGivesUnknownHost)
{
    ASSERT_NE(create(), nullptr);
    edit->setText("no-such-host.invalid");
    ok->click();
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines(), (QStringList{"Resolving host 'no-such-host.invalid'", "Unknown Host 'no-such-host.invalid'"}));
}

TEST_F(EndToEnd, OkTwiceShowsOnlyTheSecondRunAndTheTextAtCompletionIsNamed)
{
    ASSERT_NE(create(), nullptr);
    edit->setText("no-such-host.invalid");
    ok->click();
    edit->setText("localhost");
    ok->click();
    edit->setText("edited meanwhile");
    ASSERT_TRUE(waitForLines(4));
    // Four lines are enough to end the wait above, so this extra time gives a leftover result of
    // the first lookup the chance to show up and break the count below.
    QTest::qWait(50);
    EXPECT_EQ(lines()[0], "Resolving host 'localhost'");
    EXPECT_EQ(lines()[1], "Host 'edited meanwhile' is 127.0.0.1") << "the line names the text at completion";
    EXPECT_EQ(lines().size(), 4) << log->toPlainText().toStdString();
}

TEST_F(EndToEnd, CancelWithALookupPendingReportsUnknownHost)
{
    ASSERT_NE(create(), nullptr);
    edit->setText("localhost");
    ok->click();
    cancel->click();
    // Cancel writes the second line before click() returns; no events are processed in between.
    EXPECT_EQ(lines(), (QStringList{"Resolving host 'localhost'", "Unknown Host 'localhost'"}));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(plugin->ModulNr(), 1);
    // Long enough for a local lookup to finish, had the cancel not taken effect.
    QTest::qWait(100);
    EXPECT_EQ(lines().size(), 2) << "the cancelled lookup reports nothing more";
    cancel->click();
    EXPECT_EQ(lines().size(), 2) << "with nothing pending Cancel changes nothing";
}

TEST_F(EndToEnd, FavouritesCompareExactly)
{
    ASSERT_NE(create(), nullptr);
    // The host pinged again sorts in the middle, where only a look at every entry finds it.
    for (const char *text : {"127.0.0.1", "LOCALHOST", "localhost", "LOCALHOST"}) {
        edit->setText(text);
        plugin->ModulSaveChanges();
        // Ends the lookup that a name has just started, so it can't run into the next round. After
        // the dotted address nothing is pending and the click changes nothing.
        cancel->click();
    }
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    // Four runs leave three entries: the last LOCALHOST equals the second entry, while localhost
    // differs from it in case and stays separate.
    EXPECT_EQ(items, (QStringList{"127.0.0.1", "LOCALHOST", "localhost"}));
}

TEST_F(EndToEnd, DestroyingThePageWithALookupPendingWritesNothing)
{
    ASSERT_NE(create(), nullptr);
    edit->setText("localhost");
    ok->click();
    // Outside a broadcast the page is destroyed before ModulFree returns, as the null pointer on
    // the next line shows.
    EXPECT_EQ(plugin->ModulFree(), 1);
    EXPECT_TRUE(page.isNull());
    // Gives the abandoned lookup time to complete; an error raised by its late result would show
    // up as a message box.
    QTest::qWait(50);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(EndToEnd, AHostFreesThePageInsideTheAppliedBroadcast)
{
    ASSERT_NE(create(), nullptr);
    edit->setText("127.0.0.1");
    int freed = -1;
    // Replaces the handler that create() installed, so it has to copy the log itself, and does so
    // before the page is freed.
    host.onMessage = [&] {
        logAtBroadcast = log->toPlainText();
        // The page is freed while its own ModulSaveChanges is still on the call stack, so that
        // call must not touch the page once the broadcast returns.
        if (host.received.back().command == PINVALE_CMD_APPLIED)
            freed = plugin->ModulFree();
    };
    EXPECT_EQ(plugin->ModulSaveChanges(), 1);
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(logAtBroadcast.contains("\nReceived 56 bytes from 127.0.0.1")) << logAtBroadcast.toStdString();
    // The page can't be found any more from here on, even before deferred deletions are run below.
    EXPECT_EQ(PinvaleFindPage(), nullptr);
    EXPECT_EQ(plugin->ModulSaveChanges(), 1);
    EXPECT_EQ(host.received.size(), 1u) << "the freed page is not applied again";
    // Runs pending deferred deletions explicitly, since the test doesn't return to an event loop
    // that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
}

TEST_F(EndToEnd, ThePluginReadsOnlyMessagesItCanVerify)
{
    ASSERT_NE(create(), nullptr);
    const QSize before = page->size();
    // Has the type number of a host message without being one. Code that cast on the number alone
    // would read fields that do not exist.
    QEvent plain{QEvent::Type(PinvaleHostMessage())};
    QCoreApplication::sendEvent(page, &plain);
    EXPECT_EQ(page->size(), before);
    ASSERT_TRUE(PinvaleSendCommand(page, PINVALE_CMD_WIDTH, 350));
    EXPECT_EQ(page->width(), 350) << "the host's messages and the plug-in's are one type";
}

TEST_F(EndToEnd, LabHostsTimeOutOrReportTheirError)
{
    std::string whyNot;
    // Without a lab the test fails where one is required and is skipped elsewhere, with the same
    // reason given in both cases.
    auto lab = echolab::Lab::create(ECHO_LAB_SCRIPT, whyNot);
    if (!lab && echolab::labRequired())
        FAIL() << whyNot;
    if (!lab)
        GTEST_SKIP() << whyNot;
    echolab::Lab::InClient inClient(*lab);
    ASSERT_TRUE(inClient.entered());
    ASSERT_NE(create(), nullptr); // the page's echo socket opens inside the client
    struct Row {
        const char *host;
        QString last;
    };
    for (const Row &row : {Row{echolab::kSilentHost, QString("Cannot ping host (%1) : Request timed out").arg(echolab::kSilentHost)},
                           Row{echolab::kFarHost, QString("Received 56 bytes from %1 in ").arg(echolab::kFarHost)}}) {
        SCOPED_TRACE(row.host);
        edit->setText(row.host);
        plugin->ModulSaveChanges();
        // The count is 4 for both rows, so each run starts with an empty log rather than adding to
        // the previous one.
        ASSERT_EQ(lines().size(), 4) << log->toPlainText().toStdString();
        EXPECT_TRUE(lines()[3].startsWith(row.last)) << lines()[3].toStdString();
    }
}

} // namespace
