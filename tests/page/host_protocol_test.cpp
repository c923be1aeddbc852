#include "tests/page/page_fixture.h"

#include "platform/registry.h"

#include <QTest>

using namespace pagetest;

namespace {

using Protocol = PageFixture;

void send(QWidget *page, int32_t command, int32_t argument)
{
    platform::WindowMessage msg(ModuleState.HostMessageId, command, argument);
    QCoreApplication::sendEvent(page, &msg);
}

TEST_F(Protocol, PositionAndSizeCommands)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    struct Row {
        int32_t command, argument;
        QRect after;
    };
    for (const Row &row : {Row{10, 0, QRect(1, 20, 292, 433)}, Row{11, 0, QRect(1, 1, 292, 433)},
                           Row{10, 50, QRect(50, 1, 292, 433)}, Row{11, 60, QRect(50, 60, 292, 433)},
                           Row{12, 300, QRect(50, 60, 300, 433)}, Row{13, 440, QRect(50, 60, 300, 440)},
                           Row{10, -5, QRect(50, 60, 300, 440)}, Row{-1, 0, QRect(50, 60, 300, 440)},
                           Row{12, -1, QRect(50, 60, 300, 440)}, Row{100, 7, QRect(50, 60, 300, 440)},
                           Row{9999, 1, QRect(50, 60, 300, 440)}, Row{4711, 3, QRect(50, 60, 300, 440)},
                           Row{12, 0, QRect(50, 60, 0, 440)}}) {
        SCOPED_TRACE(testing::Message() << row.command << "," << row.argument);
        send(page, row.command, row.argument);
        EXPECT_EQ(QRect(page->pos(), page->size()), row.after);
        EXPECT_TRUE(page->isVisible());
    }
}

TEST_F(Protocol, ShowCommandShowsAHiddenPageAndReloadsItsHelp)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    page->hide();
    page->MemoHelpUS->setPlainText("stale");
    send(page, 200, 0);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->MemoHelpUS->toPlainText().startsWith("IP-Ping checks"));
}

TEST_F(Protocol, CloseCommandEndsThePageAndTheExportsForgetIt)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    QPointer<TFormPinvale> watch(page);
    send(page, 0, 0);
    EXPECT_EQ(ModuleState.PageInstance, nullptr);
    EXPECT_FALSE(page->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(ModulSaveChanges(), 1);
    EXPECT_EQ(ModulFree(), 1);
    platform::BroadcastMessage(ModuleState.HostMessageId, 200, 0); // reaches no page
}

TEST_F(Protocol, OkBroadcastsItsArgumentAfterTheWorkAndUndoChangesIt)
{
    HostRecorder host;
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    const bool undoBefore = ModuleState.UndoPressed;
    ModuleState.UndoPressed = false;
    page->EditPing->setText("127.0.0.1");
    echo.replies = 1;
    page->HotSpeedButtonOK->click();
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0], (HostRecorder::Message{9999, 2}));
    EXPECT_TRUE(ModuleState.OkPressed);
    page->HotSpeedButtonUndo->click();
    EXPECT_TRUE(ModuleState.UndoPressed);
    EXPECT_EQ(ModulNr(), 1);
    page->HotSpeedButtonOK->click();
    ASSERT_EQ(host.received.size(), 2u);
    EXPECT_EQ(host.received[1], (HostRecorder::Message{9999, 1}));
    ModuleState.UndoPressed = undoBefore || ModuleState.UndoPressed;
}

TEST_F(Protocol, WindowSwitchBroadcastsShowToEveryWindowTheOwnPageIncluded)
{
    HostRecorder host;
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    page->Fensterwechseln1->trigger();
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0], (HostRecorder::Message{200, 0}));
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->actions().contains(page->Fensterwechseln1));
}

struct InfoCase {
    uint32_t mask;
    int32_t lang;
    const char *text;
};

void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << "mask" << c.mask << "_lang" << c.lang;
}

class Info : public PageFixture, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(Info, ListsTheNamedVersionsOfTheMask)
{
    const InfoCase c = GetParam();
    TFormPinvale *page = create(c.lang, c.mask, 3);
    ASSERT_NE(page, nullptr);
    dialogs.messages.clear();
    page->HotSpeedButtonInfo->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Info,
    ::testing::Values(
        InfoCase{1536, 1, "Valid for:\r\n\r\nWindows NT\r\nWindows 2000\r\n"},
        InfoCase{1536, 0, "Gültig für:\r\n\r\nWindows NT\r\nWindows 2000\r\n"},
        InfoCase{0, 1, "Valid for:\r\n\r\n"},
        InfoCase{0xFFFFE000u, 0, "Gültig für:\r\n\r\n"},
        InfoCase{0x1FFF, 1,
                 "Valid for:\r\n\r\nWindows 98 Standard Edition\r\nWindows 98 Standard Edition A\r\n"
                 "Windows 98 Second Edition\r\nWindows 95\r\nWindows 95 A\r\nWindows 95 B\r\n"
                 "Windows 95 B OEM Service Release 2\r\nWindows 95 B OEM Service Release 2.1\r\n"
                 "Windows 95 C OEM Service Release 2.5 C\r\nWindows NT\r\nWindows 2000\r\nWindows 98 ME\r\n"
                 "Windows XP\r\n"},
        InfoCase{0x1FFF, 2,
                 "Gültig für:\r\n\r\nWindows 98 Standard Edition\r\nWindows 98 Standard Edition A\r\n"
                 "Windows 98 Second Edition\r\nWindows 95\r\nWindows 95 A\r\nWindows 95 B\r\n"
                 "Windows 95 B OEM Service Release 2\r\nWindows 95 B OEM Service Release 2.1\r\n"
                 "Windows 95 C OEM Service Release 2.5 C\r\nWindows NT\r\nWindows 2000\r\nWindows 98 ME\r\n"
                 "Windows XP\r\n"}));

TEST_F(Protocol, RegistryLookupHandsTheKeyToTheViewer)
{
    TFormPinvale *page = create(1, 3, 3); // also on a page that does not apply
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(ModuleState.PageApplicable);
    page->HotSpeedButtonRegistry->click();
    ASSERT_EQ(shell.started.size(), 1);
    EXPECT_EQ(shell.started[0], (QStringList{"", "regedit.exe", "", "", "5"}));
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey("software\\microsoft\\windows\\currentversion\\applets\\regedit", false));
    EXPECT_EQ(registry.ReadString("LastKey"), "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro");
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Protocol, RegistryLookupThatCannotWriteDoesNotStartTheViewer)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    QDir().mkpath(platform::RegistryFilePath()); // a directory where the file should be
    page->HotSpeedButtonRegistry->click();
    EXPECT_TRUE(shell.started.isEmpty());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Failed to set data for 'LastKey'");
}

} // namespace
