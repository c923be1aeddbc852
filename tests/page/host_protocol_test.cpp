/*
 * Plays the host against a page and checks what passes between them: commands sent to the page,
 * broadcasts the page sends back, and the boxes it opens. The fixture's fakes stand in for echo,
 * name lookup, dialogs and the shell, so the tests can script replies and count calls. Much of it
 * is about lifetime: a page closed or freed from inside its own handler is hidden and forgotten by
 * the exports at once, but is destroyed only when its deferred delete is processed. For that
 * reason tests hold pages in a QPointer and flush DeferredDelete before they expect null. The last
 * tests run whole process orders in a separate program.
 */
#include "page_fixture.h"

#include "files/registry.h"

#include "system/power.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace pagetest;

namespace {

using Protocol = PageFixture;

// sendEvent delivers before it returns and does not take ownership, so the message can live on the
// stack and the effect can be checked on the next line.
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
    // The rows build on one another, each starting from the geometry the row before left. A
    // position of 0 becomes 1, so the first row moves x from 20 to 1, while a width of 0 is taken
    // as it is. Negative arguments and the other command numbers in the table change nothing:
    // after x is 50, the argument -5 leaves it at 50.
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
    // Text that is not the help makes the reload visible; without it the check below would pass on
    // what creation had loaded.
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
    // Reading the page is still allowed here, since the close has only hidden it and its deletion
    // waits for the event flushed below.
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
    // The argument is the same number ModulNr gives: 2 while Undo has not been pressed, 1
    // afterwards, as the second broadcast shows.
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

// GoogleTest finds this by its name and the parameter's namespace and uses it when it prints a
// case, in place of a dump of the raw bytes.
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
    // Whatever the page reported while it was created is dropped, so that the one message counted
    // below comes from the button.
    dialogs.messages.clear();
    page->HotSpeedButtonInfo->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], QString::fromUtf8(c.text));
}

// Bit n of the mask stands for entry n of the full list, counted from 0. 1536 is 512 + 1024, bits
// 9 and 10, which gives Windows NT and Windows 2000. 0x1FFF sets bits 0 to 12, the 13 named
// versions; 0xFFFFE000 sets just the bits above them, so the heading stands alone. Language 1
// gives English, 0 and 2 give German.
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
    // The key is handed over through the registry and not on the command line: the viewer's
    // LastKey is what makes it open at the page's own key.
    EXPECT_EQ(registry.ReadString("LastKey"), "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro");
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Protocol, RegistryLookupThatCannotWriteDoesNotStartTheViewer)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    // The file has to go first, because mkpath fails where a file stands. With a directory in its
    // place the registry cannot be written, and the page must then report the failure and leave
    // the viewer alone.
    QFile::remove(platform::RegistryFilePath()); // made with the page's key
    QDir().mkpath(platform::RegistryFilePath()); // a directory where the file should be
    page->HotSpeedButtonRegistry->click();
    EXPECT_TRUE(shell.started.isEmpty());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "Failed to set data for 'LastKey'");
}

} // namespace

namespace {

// A host that answers the page's broadcast (or its dialog) by calling back into the
// exports, as a host written by someone else naturally would.
enum class Way { ClickOk, SaveChanges, WindowSwitch, InfoDialog };
// Free and CloseCommand are the two ways to end a page. The other two go on using the exports
// while the old page's handler is still on the stack, once without a page and once with a new one.
enum class Reaction { Free, CloseCommand, FreeThenExports, FreeThenCreate };

struct ReentryCase {
    Way way;
    Reaction reaction;
};

void PrintTo(const ReentryCase &c, std::ostream *os)
{
    // The enumerator's value is the index, so both arrays must keep the order of their enums.
    static const char *const ways[] = {"ClickOk", "SaveChanges", "WindowSwitch", "InfoDialog"};
    static const char *const reactions[] = {"Free", "CloseCommand", "FreeThenExports", "FreeThenCreate"};
    *os << ways[int(c.way)] << "_" << reactions[int(c.reaction)];
}

class Reentry : public PageFixture, public ::testing::WithParamInterface<ReentryCase> {};

// Each case ends the page from inside one of its own handlers, then checks three moments: inside
// the handler, where the page must still exist but no longer be the host's; after the handler
// returned, where it may exist but must be hidden; and after the deferred delete, where it must be
// gone.
TEST_P(Reentry, ThePageOutlivesItsHandlerAndTheExportsForgetItAtOnce)
{
    const ReentryCase c = GetParam();
    HostRecorder host;
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    QPointer<TFormPinvale> watch(page);
    page->EditPing->setText("127.0.0.1");
    echo.replies = 1;

    int reactions = 0;
    bool aliveInside = false, goneForExports = false;
    QPointer<QWidget> second;
    auto react = [&] {
        // The count goes up before the return, so a second call would do nothing here but still
        // fail the check for exactly one reaction.
        if (reactions++ > 0)
            return;
        switch (c.reaction) {
        case Reaction::Free:
            EXPECT_EQ(ModulFree(), 1);
            break;
        case Reaction::CloseCommand:
            EXPECT_TRUE(PinvaleSendCommand(page, PINVALE_CMD_CLOSE, 0));
            break;
        case Reaction::FreeThenExports: {
            EXPECT_EQ(ModulFree(), 1);
            // The handler runs inside a broadcast that is already recorded, so the count is
            // compared with this moment and not with zero.
            const size_t before = host.received.size();
            EXPECT_EQ(ModulSaveChanges(), 1);
            EXPECT_EQ(host.received.size(), before) << "no page, so no OK action";
            EXPECT_EQ(ModulFree(), 1);
            break;
        }
        case Reaction::FreeThenCreate:
            EXPECT_EQ(ModulFree(), 1);
            // The new page is made while the old one is still in its handler. The old page's late
            // destruction must not clear the pointer to the new one, which is checked at the end.
            ModulCreate(30, 30, 292, 433, 3, 1, "Second", "", 4, 731);
            second = PinvaleFindPage();
            EXPECT_NE(second, nullptr);
            break;
        }
        // Read right after the reaction, still inside the page's handler: an object destroyed too
        // early would show here as null, before the handler goes on to touch it.
        aliveInside = !watch.isNull();
        // Compared with the old page and not with null, since FreeThenCreate leaves a second page
        // in its place.
        goneForExports = ModuleState.PageInstance != page && PinvaleFindPage() != page;
    };
    // The window switch announces itself with the show command, the two OK routes with the applied
    // command. The info dialog is caught through the dialog fake further down.
    const int32_t trigger = c.way == Way::WindowSwitch ? PINVALE_CMD_SHOW : PINVALE_CMD_APPLIED;
    host.onMessage = [&] {
        if (host.received.back().command == trigger)
            react();
    };
    // Set after the page was created, so that a box shown during creation could not set off the
    // reaction.
    if (c.way == Way::InfoDialog)
        dialogs.onMessage = react;

    switch (c.way) {
    case Way::ClickOk:
        page->HotSpeedButtonOK->click();
        break;
    case Way::SaveChanges:
        // The export still answers 1 when its page is freed during the call.
        EXPECT_EQ(ModulSaveChanges(), 1);
        break;
    case Way::WindowSwitch:
        page->Fensterwechseln1->trigger();
        break;
    case Way::InfoDialog:
        page->HotSpeedButtonInfo->click();
        break;
    }
    // The closure holds references to locals of this test, and a later message must not run it
    // again.
    dialogs.onMessage = nullptr;

    EXPECT_EQ(reactions, 1);
    EXPECT_TRUE(aliveInside) << "freed under its own handler";
    EXPECT_TRUE(goneForExports);
    if (c.way == Way::ClickOk || c.way == Way::SaveChanges) {
        // The ping comes before the broadcast, so freeing the page in the broadcast cannot take it
        // back. The other two ways do not ping.
        EXPECT_EQ(echo.calls.size(), 1u) << "the run itself completed";
    }
    // Either outcome is accepted at this point, a page already gone or one that is still there but
    // hidden.
    EXPECT_FALSE(watch && watch->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull()) << "destroyed once the handler returned";
    if (c.reaction == Reaction::FreeThenCreate) {
        EXPECT_TRUE(second);
        EXPECT_EQ(ModuleState.PageInstance, second);
    } else {
        EXPECT_EQ(ModuleState.PageInstance, nullptr);
        EXPECT_EQ(ModulSaveChanges(), 1);
        EXPECT_EQ(ModulFree(), 1);
    }
}

std::vector<ReentryCase> reentryCases()
{
    std::vector<ReentryCase> cases;
    // Four ways times four reactions make 16 cases, so a new enumerator has to be added to these
    // lists as well as to the enum and its names.
    for (Way way : {Way::ClickOk, Way::SaveChanges, Way::WindowSwitch, Way::InfoDialog})
        for (Reaction r : {Reaction::Free, Reaction::CloseCommand, Reaction::FreeThenExports, Reaction::FreeThenCreate})
            cases.push_back({way, r});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Reentry, ::testing::ValuesIn(reentryCases()));

TEST_F(Protocol, AnEventOfTheMessageTypeThatIsNoMessageIsIgnored)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    const QRect before(page->pos(), page->size());
    // This event has the right type number but is not a message object. A page that cast on the
    // number alone would read a command and an argument that a plain QEvent does not have.
    QEvent plain(QEvent::Type(ModuleState.HostMessageId));
    QCoreApplication::sendEvent(page, &plain);
    // A message of another registered name travels as its own type: not ours either.
    const uint32_t other = PinvaleRegisterMessage("SomeOtherProtocol");
    // If the two names shared a number, the foreign message would be a genuine one and the test
    // would prove nothing.
    ASSERT_NE(other, ModuleState.HostMessageId);
    PinvaleMessage foreign(other, PINVALE_CMD_WIDTH, 10);
    QCoreApplication::sendEvent(page, &foreign);
    EXPECT_EQ(QRect(page->pos(), page->size()), before);
    EXPECT_EQ(PinvaleRegisterMessage("morvane"), ModuleState.HostMessageId) << "names compare without case";
    // Zero means that no name was registered; the library's own id is checked elsewhere to be
    // other than 0.
    EXPECT_EQ(PinvaleRegisterMessage(nullptr), 0u);
    EXPECT_TRUE(PinvaleSendCommand(page, PINVALE_CMD_WIDTH, 300));
    EXPECT_EQ(page->width(), 300) << "a real message still works";
}

TEST_F(Protocol, ExtremeGeometryIsClampedToWhatAScreenHolds)
{
    struct Row {
        int32_t left, top, width, height;
    };
    // The rows pair the extremes: lowest position with empty size, highest in all four fields, and
    // mixed signs with negative sizes. Position is checked on both sides, size against its upper
    // limit.
    for (const Row row : {Row{INT32_MIN, INT32_MIN, 0, 0}, Row{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
                          Row{INT32_MIN, INT32_MAX, -1, INT32_MIN}}) {
        SCOPED_TRACE(testing::Message() << row.left << "," << row.top << "," << row.width << "," << row.height);
        ModulCreate(row.left, row.top, row.width, row.height, 3, 1, "IP-Ping", "", 4, 731);
        QWidget *page = PinvaleFindPage();
        ASSERT_NE(page, nullptr);
        page->hide(); // no backing store for a huge window, should the clamp fail
        constexpr int frame = 16; // the window frame may shift the position by its margins
        EXPECT_GE(page->x(), PINVALE_COORD_MIN - frame);
        EXPECT_LE(page->x(), PINVALE_COORD_MAX + frame);
        EXPECT_GE(page->y(), PINVALE_COORD_MIN - frame);
        EXPECT_LE(page->y(), PINVALE_COORD_MAX + frame);
        EXPECT_LE(page->width(), PINVALE_EXTENT_MAX);
        EXPECT_LE(page->height(), PINVALE_EXTENT_MAX);
        for (int32_t command : {PINVALE_CMD_LEFT, PINVALE_CMD_TOP, PINVALE_CMD_WIDTH, PINVALE_CMD_HEIGHT})
            PinvaleSendCommand(page, command, INT32_MAX);
        // The same limits hold for commands as for creation. INT32_MAX in each of the four ends
        // exactly at the maxima, whatever the row started from.
        EXPECT_EQ(QRect(page->pos(), page->size()),
                  QRect(PINVALE_COORD_MAX, PINVALE_COORD_MAX, PINVALE_EXTENT_MAX, PINVALE_EXTENT_MAX));
        EXPECT_EQ(ModulFree(), 1);
    }
}

TEST_F(Protocol, APageThatDoesNotApplyKeepsItsMenuAndSendsNothingOnSaveChanges)
{
    HostRecorder host;
    // This mask does not cover this system type, so the page comes up but counts as not
    // applicable. That must block the OK action alone, not the menu or the window switch.
    TFormPinvale *page = create(1, /*mask*/ 3, /*osType*/ 3);
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(ModuleState.PageApplicable);
    EXPECT_EQ(PinvaleFindPage(), page) << "the page came up, though it does not apply";

    EXPECT_TRUE(page->PopupMenu1->isEnabled());
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(100, 200), page->mapToGlobal(QPoint(100, 200)));
    QCoreApplication::sendEvent(page, &menu);
    EXPECT_TRUE(page->PopupMenu1->isVisible());
    page->PopupMenu1->hide();
    page->activateWindow();
    // A key shortcut is matched against the active window, so F12 would be lost if it were sent
    // before the page is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page));
    QTest::keyClick(page, Qt::Key_F12);
    ASSERT_EQ(host.received.size(), 1u) << "F12 switches windows";
    EXPECT_EQ(host.received[0], (HostRecorder::Message{PINVALE_CMD_SHOW, 0}));

    // Both snapshots are taken after the menu and F12 have run, so a difference later can come
    // only from ModulSaveChanges.
    const QString log = page->MemoPing->toPlainText();
    const QByteArray settings = readIni();
    EXPECT_EQ(ModulSaveChanges(), 1);
    EXPECT_TRUE(echo.calls.empty()) << "no echo to the design host";
    EXPECT_TRUE(lookup.requests.empty());
    EXPECT_EQ(host.received.size(), 1u) << "no OK broadcast";
    EXPECT_EQ(page->MemoPing->toPlainText(), log);
    EXPECT_EQ(readIni(), settings);
}

TEST_F(Protocol, TheHostLearnsWhetherAndWhyCreationFailed)
{
    struct Row {
        uint32_t lastError;
        int32_t code;
        const char *text;
    };
    // An access error gives the host its own code and a text that names the missing permission;
    // another error gives the general code and the short text.
    for (const Row row : {Row{platform::ERROR_ACCESS_DENIED, PINVALE_CREATE_NO_PERMISSION,
                              "Unable to get ping handle: neither an ICMP ping socket nor a raw socket is allowed"},
                          Row{platform::IP_GENERAL_FAILURE, PINVALE_CREATE_FAILED, "Unable to get ping handle"}}) {
        SCOPED_TRACE(row.code);
        HostRecorder host;
        // A working page comes first in each round, to show that a failed creation takes it away
        // from the host as well and that success has cleared the reason of the round before.
        TFormPinvale *previous = create();
        ASSERT_NE(previous, nullptr);
        EXPECT_EQ(PinvaleCreateError(), PINVALE_CREATE_OK);
        EXPECT_STREQ(PinvaleCreateErrorText(), "");
        QPointer<TFormPinvale> watch(previous);
        previous->EditPing->setText("127.0.0.1");

        echo.createResult = platform::INVALID_HANDLE_VALUE; // the page's echo client cannot start
        echo.createError = row.lastError;
        // The return value is 0 for failure as for success, so a host has to ask
        // PinvaleCreateError or PinvaleFindPage.
        EXPECT_EQ(ModulCreate(20, 20, 292, 433, 3, 1, "IP-Ping", "", 4, 731), 0);
        EXPECT_EQ(PinvaleCreateError(), row.code);
        EXPECT_STREQ(PinvaleCreateErrorText(), row.text);
        EXPECT_EQ(PinvaleFindPage(), nullptr) << "the page before is no longer the host's";
        EXPECT_EQ(ModulSaveChanges(), 1);
        EXPECT_TRUE(echo.calls.empty()) << "no ping from the page before";
        EXPECT_TRUE(host.received.empty());
        EXPECT_TRUE(watch && watch->isVisible()) << "it stays on screen, as after a second page";
        EXPECT_EQ(ModulFree(), 1);
        EXPECT_TRUE(watch.isNull()) << "and goes with ModulFree";
        // The next round, and the page after the loop, need an echo client that starts again.
        echo.createResult = 0x1234;
    }
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(PinvaleFindPage(), page);
    EXPECT_EQ(PinvaleCreateError(), PINVALE_CREATE_OK) << "a page that came up clears the reason";
    PinvaleSendCommand(page, PINVALE_CMD_CLOSE, 0);
    EXPECT_EQ(PinvaleFindPage(), nullptr) << "a closed page is no page for the host";
}

TEST_F(Protocol, AClosedPageObeysNoFurtherCommand)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    const QPointer<TFormPinvale> closed(page);
    const QPoint at = page->pos();
    PinvaleSendCommand(page, PINVALE_CMD_CLOSE, 0);
    ASSERT_FALSE(closed.isNull()) << "it goes once the event loop runs";
    PinvaleSendCommand(page, PINVALE_CMD_SHOW, 0);
    // The target differs from the current position by 40, so a command that was still obeyed would
    // show in the comparison below.
    PinvaleSendCommand(page, PINVALE_CMD_LEFT, at.x() + 40);
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(page->pos(), at);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
}

TEST_F(Protocol, ThePageCarriesItsWindowIcon)
{
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->windowIcon().isNull());
    EXPECT_EQ(page->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // At the drawing's own 128 px each point below lies well inside one shape of it.
    const QImage icon = page->windowIcon().pixmap(QSize(128, 128), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    // Points outside an image have no valid pixel, so the size must hold before the fixed
    // coordinates are read.
    ASSERT_EQ(icon.size(), QSize(128, 128));
    const struct {
        QPoint at;
        QRgb colour;
        const char *what;
    } points[] = {
        {{2, 2}, qRgba(0, 0, 0, 0), "clear beyond the rounded corner"},
        {{64, 3}, qRgba(0, 0, 0, 0), "clear above the tile"},
        {{34, 64}, qRgb(0x2b, 0x65, 0xad), "the host's blue centre"},
        {{34, 58}, qRgb(0xed, 0xf2, 0xfc), "the host's pale ring"},
    };
    for (const auto &point : points) {
        SCOPED_TRACE(point.what);
        // The comparison is exact, which works because the points avoid edges, where smoothing
        // would mix two colours.
        EXPECT_EQ(icon.pixel(point.at), point.colour) << std::hex << icon.pixel(point.at);
    }
    // The tile darkens downwards from #4a86cf to #1f4f8f: opaque blue, darker below.
    const QRgb high = icon.pixel(20, 24), low = icon.pixel(20, 104);
    EXPECT_EQ(qAlpha(high), 255);
    EXPECT_EQ(qAlpha(low), 255);
    // The margins leave room for where the two points lie in the gradient. At the top end blue is
    // 207 and red 74, 133 apart, against the 80 asked for; blue falls from 207 to 143 over the
    // whole tile, 64 in all, against the 40 asked for.
    EXPECT_GT(qBlue(high), qRed(high) + 80) << std::hex << high;
    EXPECT_GT(qBlue(high), qBlue(low) + 40) << std::hex << high << " over " << low;
}

} // namespace

namespace {

// Freeing a page while it resolves a name ends the lookup: nothing of the run follows.
enum class Cancel { Accepted, RefusedAsAlreadyPosted };
enum class FreeBy { ModulFree, CloseCommand };

// The page is freed in the broadcast that ModulSaveChanges sends while the lookup is still
// pending. Two ways to free it and two answers to the cancel make four rounds, and in each the log
// must end with the line that was written before the free.
TEST_F(Protocol, APageFreedWhileItResolvesSendsAndWritesNothing)
{
    for (const Cancel cancel : {Cancel::Accepted, Cancel::RefusedAsAlreadyPosted}) {
        for (const FreeBy by : {FreeBy::ModulFree, FreeBy::CloseCommand}) {
            SCOPED_TRACE(testing::Message() << "cancel " << int(cancel) << ", by " << int(by));
            HostRecorder host;
            TFormPinvale *page = create();
            ASSERT_NE(page, nullptr);
            QPointer<TFormPinvale> watch(page);
            QPointer<QPlainTextEdit> log(page->MemoPing);
            page->EditPing->setText("localhost");
            echo.calls.clear();
            lookup.cancelError = cancel == Cancel::Accepted ? 0 : platform::WSAEALREADY;
            // The counter runs on across the four rounds, so each one is measured against its own
            // start.
            const int cancelsBefore = lookup.cancelCalls;
            host.onMessage = [&] {
                if (host.received.back().command != PINVALE_CMD_APPLIED)
                    return;
                if (by == FreeBy::ModulFree)
                    EXPECT_EQ(ModulFree(), 1);
                else
                    EXPECT_TRUE(PinvaleSendCommand(page, PINVALE_CMD_CLOSE, 0));
            };
            EXPECT_EQ(ModulSaveChanges(), 1);
            // From here on the events are flushed by hand, and a late broadcast must not try to
            // free the page a second time.
            host.onMessage = nullptr;
            ASSERT_FALSE(lookup.requests.empty());
            EXPECT_EQ(lookup.cancelCalls, cancelsBefore + 1) << "the lookup is cancelled at once";

            // The completion comes all the same (a refused cancel means it is on its way).
            lookup.cancelError = 0;
            if (cancel == Cancel::RefusedAsAlreadyPosted)
                lookup.release(lookup.last().handle, 0, pingtest::loopbackEntry({0x7F000001}));
            // This delivers the completion while the page object still exists. The deletion is
            // asked for by its event type further down, which leaves the log readable in between.
            QCoreApplication::sendPostedEvents();
            ASSERT_TRUE(log);
            EXPECT_EQ(log->toPlainText(), "Resolving host 'localhost'") << "a freed page writes nothing";
            EXPECT_TRUE(echo.calls.empty()) << "a freed page sends nothing";
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(watch.isNull());
            // Emptied so that the check for a request in the next round cannot be met by this
            // round's lookup.
            lookup.requests.clear();
        }
    }
}

// Refuses every step of a restart, so that no test can reach a real one.
class RefusingPower : public platform::PowerService {
public:
    // The object puts itself into the seam as it is built, so a local variable at the top of a
    // test covers every page made after it.
    RefusingPower() : installed_(platform::powerSeam(), *this) {}
    // Zero is the failure value of these calls. The page is expected to go on to ExitWindowsEx
    // even after the privilege steps were refused, which is why the attempts are counted there.
    platform::BOOL OpenProcessToken(uint32_t, platform::HANDLE *) override { return 0; }
    platform::BOOL LookupPrivilegeValue(const char *, const char *, platform::LUID *) override { return 0; }
    platform::BOOL AdjustTokenPrivileges(platform::HANDLE, platform::BOOL, const platform::TOKEN_PRIVILEGES *, uint32_t,
                                         platform::TOKEN_PRIVILEGES *, uint32_t *) override
    {
        return 0;
    }
    platform::BOOL CloseHandle(platform::HANDLE) override { return 1; }
    platform::BOOL ExitWindowsEx(uint32_t, uint32_t) override
    {
        ++restarts;
        return 0;
    }
    int restarts = 0;

private:
    platform::ScopedService<platform::PowerService> installed_;
};

// The page's boxes as QMessageBox shows them, not the fixture's script.
class RealBoxes {
public:
    // With nothing in the seam the platform shows real boxes, or hands them to a host's box
    // handler. The pointer is kept so that the destructor can give the fixture its fake back.
    RealBoxes() : fake_(platform::dialogSeam().exchange(nullptr)) {}
    ~RealBoxes() { platform::dialogSeam().exchange(fake_); }
    // A copy would put the same pointer back a second time, at a moment nobody expects.
    RealBoxes(const RealBoxes &) = delete;
    RealBoxes &operator=(const RealBoxes &) = delete;

private:
    platform::DialogService *fake_;
};

// Gives null both when no modal window is open and when the one that is open is not a message box,
// so callers can simply poll it.
QMessageBox *openBox()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

TEST_F(Protocol, AnOpenBoxSurvivesTheHostFreeingItsPage)
{
    RefusingPower power;
    const RealBoxes real;
    // The restart prompt, called directly as a page that changes system settings would:
    // its question, then the refused restart's notice. The host frees the page from a
    // timer while the one or the other is open.
    for (const int freeInBox : {1, 2}) {
        SCOPED_TRACE(freeInBox == 1 ? "in the question" : "in the notice");
        TFormPinvale *page = create();
        ASSERT_NE(page, nullptr);
        QPointer<TFormPinvale> watch(page);
        power.restarts = 0;
        int boxes = 0;
        bool freed = false;
        // The closure schedules itself by name, which needs a named std::function. It runs from
        // the event loop the open box spins, while NeuStart is still waiting further down the
        // stack.
        std::function<void()> step = [&] {
            QMessageBox *box = openBox();
            if (!box) {
                // The box may not be up yet when the timer fires, so the step queues itself again
                // until it is.
                QTimer::singleShot(0, step);
                return;
            }
            if (++boxes == freeInBox) {
                // Freed in box 1, the page still has to ask for the restart and show the notice;
                // freed in box 2, it has only to return.
                EXPECT_EQ(ModulFree(), 1);
                freed = true;
            }
            // The question comes first and is answered with Yes, which leads to the refused
            // restart; the notice that follows has just an OK button.
            QAbstractButton *answer = box->button(boxes == 1 ? QMessageBox::Yes : QMessageBox::Ok);
            ASSERT_NE(answer, nullptr);
            answer->click();
            // One more step is queued for the second box and none after it, so no timer is left to
            // call the closure once this round's locals are gone.
            if (boxes == 1)
                QTimer::singleShot(0, step);
        };
        QTimer::singleShot(0, step);
        // This blocks until both boxes have been answered by the steps above.
        page->NeuStart();
        EXPECT_TRUE(freed);
        EXPECT_EQ(boxes, 2);
        EXPECT_EQ(power.restarts, 1) << "the page went on after its box";
        EXPECT_EQ(PinvaleFindPage(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watch.isNull()) << "destroyed once its box and its caller were done";
    }
}

// A host takes the page's boxes through the contract: kind, text and its answer.
struct TakenBox {
    int32_t kind;
    // Held as a QString of its own, so it stays valid after the handler has returned and the
    // page's buffer may be gone.
    QString text;
};

class BoxTaker {
public:
    // The object's address is registered as the context, so the object must stay where it is while
    // it is registered; copying is ruled out for that reason.
    BoxTaker() { PinvaleSetBoxHandler(&BoxTaker::take, this); }
    ~BoxTaker() { PinvaleSetBoxHandler(nullptr, nullptr); }
    BoxTaker(const BoxTaker &) = delete;
    BoxTaker &operator=(const BoxTaker &) = delete;

    std::vector<TakenBox> boxes;
    // No is the default, so a question that a test did not expect does not lead to a restart
    // attempt.
    int32_t answer = PINVALE_BOX_NO;
    // Runs after the box has been recorded and before the answer is returned, which is while the
    // page is waiting for it.
    std::function<void()> inside;

private:
    // A plain function pointer carries no object, so the context brings it back.
    static int32_t take(void *context, int32_t kind, const char *text)
    {
        auto *self = static_cast<BoxTaker *>(context);
        self->boxes.push_back({kind, QString::fromUtf8(text)});
        if (self->inside)
            self->inside();
        return self->answer;
    }
};

TEST_F(Protocol, AHostTakesTheBoxesOfThePage)
{
    RefusingPower power;
    const RealBoxes real;
    // With this value the page already raises a notice while it is created, so the later boxes are
    // counted from one and not from zero.
    testsupport::FakeDpi dense(72);
    BoxTaker taker;
    TFormPinvale *page = create(1, 1536, 3);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(taker.boxes.size(), 1u);
    EXPECT_EQ(taker.boxes[0].kind, PINVALE_BOX_NOTICE);
    EXPECT_EQ(taker.boxes[0].text, "Big");
    // The handler replaces the page's box; it does not run beside it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no box of its own";

    page->HotSpeedButtonInfo->click();
    ASSERT_EQ(taker.boxes.size(), 2u);
    EXPECT_EQ(taker.boxes[1].kind, PINVALE_BOX_NOTICE);
    EXPECT_EQ(taker.boxes[1].text, "Valid for:\r\n\r\nWindows NT\r\nWindows 2000\r\n");

    const QString question = QString::fromUtf8("Um diese Änderung zu aktivieren, ist ein Neustart des Systems "
                                               "erforderlich. Soll der Neustart jetzt durchgeführt werden ?");
    page->NeuStart();
    ASSERT_EQ(taker.boxes.size(), 3u);
    EXPECT_EQ(taker.boxes[2].kind, PINVALE_BOX_QUESTION);
    EXPECT_EQ(taker.boxes[2].text, question);
    // NeuStart must stop at the answer: neither a restart attempt nor the notice about a refused
    // one follows.
    EXPECT_EQ(power.restarts, 0) << "No is no";

    // Yes, and the host frees the page from inside its handler: the page finishes first.
    QPointer<TFormPinvale> watch(page);
    taker.answer = PINVALE_BOX_YES;
    taker.inside = [&] {
        // Cleared first so that it works once: the notice after the question comes through the
        // same handler and must not free the page again.
        taker.inside = nullptr;
        EXPECT_EQ(ModulFree(), 1);
    };
    page->NeuStart();
    EXPECT_EQ(power.restarts, 1);
    // The five are the notice from creation, the info text, the question answered No, the question
    // answered Yes and the notice of the refused restart. The last one arrives although the page
    // was freed before it.
    ASSERT_EQ(taker.boxes.size(), 5u) << "the question and the refused restart's notice";
    EXPECT_EQ(taker.boxes[4].kind, PINVALE_BOX_NOTICE);
    EXPECT_TRUE(taker.boxes[4].text.startsWith(QString::fromUtf8("Das System läßt sich")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

} // namespace

namespace {

// The orders that end a process, each in a host of its own (host_lifetime.cpp): under
// AddressSanitizer a page that outlives its library or its application shows there.
class Lifetime : public ::testing::TestWithParam<const char *> {};

TEST_P(Lifetime, TheOrderRunsThroughInAHostOfItsOwn)
{
    QProcess host;
    host.start(QStringLiteral(HOST_LIFETIME), {QStringLiteral(PINVALE_PATH), QString::fromLatin1(GetParam())});
    // False also when the program could not be started, not just when 60 seconds have passed.
    ASSERT_TRUE(host.waitForFinished(60000));
    const QByteArray out = host.readAllStandardOutput(), err = host.readAllStandardError();
    // Checked before the exit code, which means nothing after a crash; the error output is
    // attached because the reason is printed there.
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(host.exitCode(), 0) << err.toStdString();
    // Looks at the end of the output, since the order without an application prints its creation
    // error before the ok.
    EXPECT_TRUE(out.endsWith("ok\n")) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Orders, Lifetime,
                         ::testing::Values("second-page-then-unload", "free-after-application",
                                           "create-without-application"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             // GoogleTest allows letters, digits and underscores in a parameter's
                             // name, so free-after-application becomes free_after_application. The
                             // parameter itself keeps its hyphens, which the program compares
                             // literally.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
