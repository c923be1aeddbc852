/*
 * Tests a system restart at three levels: switching a privilege in the process token, requesting
 * the exit with that privilege held, and the page's question that leads to the request. FakePower
 * stands in for the system calls, checks arguments as they arrive and logs the calls, and the
 * tests compare that log with a complete expected sequence, so a missing, extra or misplaced call
 * fails. Two tests install LinuxPowerService instead, with a callback that refuses the bus call,
 * so nothing restarts.
 */
#include "system/power.h"
#include "MainTippU.h"
#include "NeuStart.h"
#include "fakes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform;
using testsupport::CleanConfigDir;
using testsupport::FakeDialogs;
using testsupport::FakeDpi;
using Log = std::vector<std::string>;

namespace {

const QString question = QString::fromUtf8(
    "Um diese Änderung zu aktivieren, ist ein Neustart des Systems erforderlich. "
    "Soll der Neustart jetzt durchgeführt werden ?");
const QString failure = QString::fromUtf8(
    "Das System läßt sich zur Zeit nicht neu starten. "
    "Bitte führen Sie später manuell einen Neustart durch");

// An arbitrary handle value: the fake hands it out on opening and expects the same one back when
// adjusting and closing.
constexpr HANDLE kToken = 77;

// Logs every call and checks that each is made the way the system expects it.
class FakePower : public PowerService {
public:
    FakePower() : installed_(powerSeam(), *this) {}

    BOOL OpenProcessToken(uint32_t access, HANDLE *token) override
    {
        // Logged before the outcome is decided, so a refused call still shows up in the sequence.
        log.push_back("open " + std::to_string(access));
        if (!openOk)
            return 0;
        *token = kToken;
        ++openTokens;
        return 1;
    }
    BOOL LookupPrivilegeValue(const char *systemName, const char *name, LUID *luid) override
    {
        log.push_back(std::string("lookup ") + name);
        EXPECT_EQ(systemName, nullptr);
        // Just the shutdown privilege is known here. Its LUID, 19, is what AdjustTokenPrivileges
        // expects to get back, which ties the two calls together.
        if (std::string(name) != SE_SHUTDOWN_NAME)
            return 0;
        *luid = {19, 0};
        return 1;
    }
    BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES *newState,
                               uint32_t bufferLength, TOKEN_PRIVILEGES *previousState,
                               uint32_t *returnLength) override
    {
        EXPECT_EQ(token, kToken);
        EXPECT_EQ(disableAll, 0);
        // 16 bytes hold a one-entry TOKEN_PRIVILEGES: 4 for the count, 8 for the LUID and 4 for
        // the attributes.
        EXPECT_EQ(bufferLength, 16u);
        EXPECT_NE(previousState, nullptr);
        EXPECT_TRUE(returnLength && *returnLength == 0);
        EXPECT_EQ(newState->PrivilegeCount, 1u);
        EXPECT_EQ(newState->Luid.LowPart, 19u);
        const bool on = newState->Attributes == SE_PRIVILEGE_ENABLED;
        // Attributes must be exactly the enabled flag or zero; any other bit would be logged as
        // "adjust off", so it is caught here.
        EXPECT_TRUE(on || newState->Attributes == 0) << newState->Attributes;
        log.push_back(on ? "adjust on" : "adjust off");
        if (!adjustOk)
            return 0;
        // A refused adjustment returns before this, so privilegeOn keeps the state that really
        // holds.
        privilegeOn = on;
        return 1;
    }
    BOOL CloseHandle(HANDLE handle) override
    {
        log.push_back("close");
        EXPECT_EQ(handle, kToken);
        --openTokens;
        return 1;
    }
    BOOL ExitWindowsEx(uint32_t flags, uint32_t reserved) override
    {
        log.push_back("exit " + std::to_string(flags) + " " + std::to_string(reserved));
        // A snapshot, because the caller switches the privilege off again before a test can look
        // at it.
        privilegeOnAtExit = privilegeOn;
        return exitOk;
    }

    bool openOk = true;
    bool adjustOk = true;
    BOOL exitOk = 1;
    Log log;
    // Goes up on open and down on close: 0 at the end means no handle leaked and none was closed
    // twice.
    int openTokens = 0;
    bool privilegeOn = false;
    bool privilegeOnAtExit = false;

private:
    ScopedService<PowerService> installed_;
};

// The 40 is the access mask given to OpenProcessToken, in decimal. Both sequences open and close a
// token of their own, so a restart with the privilege opens the token twice.
const Log switchOn = {"open 40", "lookup SeShutdownPrivilege", "adjust on", "close"};
const Log switchOff = {"open 40", "lookup SeShutdownPrivilege", "adjust off", "close"};

Log concat(std::initializer_list<Log> parts)
{
    Log all;
    for (const Log &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

// Failures end the sequence at different points. A token that cannot be opened leaves nothing to
// close, while an unknown privilege or a refused adjustment must still close it. The name with an
// embedded NUL expects an empty log: as a C string it would read as the valid shutdown name, so it
// has to be rejected before the first call.
TEST(SwitchTokenPrivilege, FollowsTheTokenProtocolAndClosesWhatItOpened)
{
    const struct {
        const char *what;
        std::string name;
        bool openOk;
        bool adjustOk;
        bool result;
        Log log;
    } rows[] = {
        {"accepted", SE_SHUTDOWN_NAME, true, true, true, switchOn},
        {"token cannot be opened", SE_SHUTDOWN_NAME, false, true, false, {"open 40"}},
        {"unknown privilege", "SeNoSuchPrivilege", true, true, false,
         {"open 40", "lookup SeNoSuchPrivilege", "close"}},
        {"adjustment refused", SE_SHUTDOWN_NAME, true, false, false, switchOn},
        {"name cut by a NUL", std::string(SE_SHUTDOWN_NAME) + '\0' + "x", true, true, false, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // A new fake for each row, so the log and the token count start from zero.
        FakePower power;
        power.openOk = row.openOk;
        power.adjustOk = row.adjustOk;
        EXPECT_EQ(SwitchTokenPrivilege(row.name, true), row.result);
        EXPECT_EQ(power.log, row.log);
        EXPECT_EQ(power.openTokens, 0);
    }
}

TEST(SwitchTokenPrivilege, SwitchesTheRealTable)
{
    LinuxPowerService real([](const BusCall &) { return false; });
    const ScopedService<PowerService> installed(powerSeam(), real);
    LUID shutdown{};
    ASSERT_TRUE(real.LookupPrivilegeValue(nullptr, SE_SHUTDOWN_NAME, &shutdown));
    EXPECT_TRUE(SwitchTokenPrivilege(SE_SHUTDOWN_NAME, true));
    // The state is read back from the service itself, so the result does not rest on the return
    // value alone.
    EXPECT_TRUE(real.IsPrivilegeEnabled(shutdown));
    EXPECT_TRUE(SwitchTokenPrivilege(SE_SHUTDOWN_NAME, false));
    EXPECT_FALSE(real.IsPrivilegeEnabled(shutdown));
    EXPECT_FALSE(SwitchTokenPrivilege("SeNoSuchPrivilege", true));
}

// The exit result counts as a BOOL, so -1 is acceptance just as 1 is. After a refused exit the
// privilege must still be switched off; if it was not switched on in the first place, no exit is
// requested and there is nothing to undo.
TEST(ExitWindowsWithPrivilege, HoldsThePrivilegeOnlyAroundTheRequest)
{
    const struct {
        const char *what;
        bool adjustOk;
        BOOL exitOk;
        bool result;
        Log log;
    } rows[] = {
        {"accepted", true, 1, true, concat({switchOn, {"exit 2 0"}, switchOff})},
        {"refused", true, 0, false, concat({switchOn, {"exit 2 0"}, switchOff})},
        {"any non-zero result is acceptance", true, -1, true, concat({switchOn, {"exit 2 0"}, switchOff})},
        {"privilege not switched on", false, 1, false, switchOn},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        FakePower power;
        power.adjustOk = row.adjustOk;
        power.exitOk = row.exitOk;
        EXPECT_EQ(ExitWindowsWithPrivilege(EWX_REBOOT), row.result);
        EXPECT_EQ(power.log, row.log);
        EXPECT_FALSE(power.privilegeOn);
        // When the adjustment is refused, ExitWindowsEx is not reached and the snapshot keeps its
        // initial false.
        if (row.adjustOk) {
            EXPECT_TRUE(power.privilegeOnAtExit);
        }
    }
}

TEST(ExitWindowsWithPrivilege, RealServiceRequestsTheRebootWithThePrivilegeOn)
{
    LUID shutdown{};
    bool onDuringRequest = false;
    std::vector<BusCall> calls;
    // The callback needs the service that is being constructed with it, so it goes through this
    // pointer, which is set before the first request.
    LinuxPowerService *self = nullptr;
    LinuxPowerService real([&](const BusCall &call) {
        calls.push_back(call);
        onDuringRequest = self->IsPrivilegeEnabled(shutdown);
        return false;
    });
    self = &real;
    // The callback reads this LUID by reference, so it has to be filled in before the exit is
    // requested.
    ASSERT_TRUE(real.LookupPrivilegeValue(nullptr, SE_SHUTDOWN_NAME, &shutdown));
    {
        const ScopedService<PowerService> installed(powerSeam(), real);
        // False because the callback refuses the call; the checks below show that it was made
        // once, with the privilege on, and that the privilege is off afterwards.
        EXPECT_FALSE(ExitWindowsWithPrivilege(EWX_REBOOT));
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].member, "Reboot");
    EXPECT_TRUE(onDuringRequest);
    EXPECT_FALSE(real.IsPrivilegeEnabled(shutdown));
}

namespace {

struct RestartCase {
    int32_t tag;
    bool yes;
    BOOL exitOk;
    bool adjustOk;
    Log log;
    // Whether the page is hidden afterwards, which happens when the restart was accepted.
    bool closes;
};

void PrintTo(const RestartCase &c, std::ostream *os)
{
    *os << "tag " << c.tag << (c.yes ? " yes" : " no") << " exit " << c.exitOk
        << (c.adjustOk ? "" : " no-privilege");
}

class NeuStartTest : public ::testing::TestWithParam<RestartCase> {
protected:
    CleanConfigDir config;
    FakeDialogs dialogs;
    FakeDpi dpi{96};
    FakePower power;
};

const Log direct = {"exit 2 0"};
const Log withPrivilege = concat({switchOn, {"exit 2 0"}, switchOff});

} // namespace

// The tag carries the OS code that picks the path: 10 and 11 wrap the exit in the privilege
// switch, the other tags listed call it directly.
TEST_P(NeuStartTest, AsksThenRestartsByTheOsPath)
{
    const RestartCase c = GetParam();
    TfrmTippTemplate page;
    page.SetTag(c.tag);
    page.show();
    // Drops messages raised while the page was built and shown, so the comparison below covers
    // NeuStart() alone.
    dialogs.messages.clear();
    dialogs.answers = {c.yes};
    power.exitOk = c.exitOk;
    power.adjustOk = c.adjustOk;

    page.NeuStart();

    EXPECT_EQ(dialogs.questions, QStringList{question});
    EXPECT_EQ(power.log, c.log);
    EXPECT_FALSE(power.privilegeOn);
    EXPECT_EQ(page.isVisible(), !c.closes);
    // A confirmed restart that leaves the page open has failed. Tag 10 with yes and exit 0 expects
    // the failure text; tag 10 with no also stays open but expects no message.
    const bool failed = c.yes && !c.closes;
    EXPECT_EQ(dialogs.messages, failed ? QStringList{failure} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NeuStartTest,
    ::testing::Values(
        // No: nothing is requested, nothing shown.
        RestartCase{10, false, 1, true, {}, false},
        RestartCase{13, false, 1, true, {}, false},
        // Windows NT and 2000 need the shutdown privilege switched on around the request.
        RestartCase{10, true, 1, true, withPrivilege, true},
        RestartCase{11, true, 1, true, withPrivilege, true},
        RestartCase{10, true, 0, true, withPrivilege, false},
        RestartCase{11, true, 1, false, switchOn, false},
        // Every other code asks directly.
        RestartCase{0, true, 1, true, direct, true},
        RestartCase{1, true, 1, true, direct, true},
        RestartCase{12, true, 1, true, direct, true},
        RestartCase{13, true, 1, true, direct, true},
        RestartCase{18, true, 1, true, direct, true},
        RestartCase{13, true, 0, true, direct, false},
        RestartCase{-1, true, 0, true, direct, false}));

TEST(NeuStart, RunsAgainAfterARefusal)
{
    CleanConfigDir config;
    FakeDialogs dialogs;
    FakeDpi dpi{96};
    FakePower power;
    TfrmTippTemplate page;
    page.SetTag(13);
    page.show();
    dialogs.messages.clear();
    // One answer for each run; with the script used up, the fake would answer no and the second
    // run would request nothing.
    dialogs.answers = {true, true};
    power.exitOk = 0;
    page.NeuStart();
    EXPECT_TRUE(page.isVisible());
    power.exitOk = 1;
    page.NeuStart();
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(dialogs.messages, QStringList{failure});
    // The second request shows that the first refusal left nothing behind that blocks a retry, and
    // the single failure message belongs to the first run.
    EXPECT_EQ(power.log, (Log{"exit 2 0", "exit 2 0"}));
}
