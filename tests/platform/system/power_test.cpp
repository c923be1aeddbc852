/*
 * Drives LinuxPowerService, which offers the Windows calls for privileges and shutdown, with a
 * lambda in place of the system bus. The fixture records each bus call and answers it with a flag
 * the test can change, which shows both what would be asked and how a refusal comes back. The
 * privilege tests follow the Windows order: look up the LUID, open a token with the rights needed,
 * adjust, close. Output records are filled with a marker first, so one left alone can be told from
 * one written to.
 */
#include "system/power.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The byte 0xA5 four times over, so it equals each 32-bit field of a record that marked() has
// filled bytewise.
constexpr uint32_t kMarker = 0xA5A5A5A5u;

TOKEN_PRIVILEGES marked()
{
    TOKEN_PRIVILEGES record;
    std::memset(&record, 0xA5, sizeof record);
    return record;
}

TOKEN_PRIVILEGES one(const LUID &luid, uint32_t attributes)
{
    return {1, luid, attributes};
}

// The real service with its bus replaced, so nothing can reach logind.
class RealPowerService : public ::testing::Test {
protected:
    // The lambda reads busAccepts at each call, so a test can turn the bus against the service
    // later. Both members it uses are declared before service and thus exist when it is built.
    RealPowerService()
        : service([this](const BusCall &call) {
              calls.push_back(call);
              return busAccepts;
          })
    {
    }

    LUID shutdown()
    {
        // Starts from the marker, so a lookup that reports success without writing cannot pass for
        // a real LUID. The helper returns a value, which rules out the ASSERT macros here.
        LUID luid{kMarker, int32_t(kMarker)};
        EXPECT_TRUE(service.LookupPrivilegeValue(nullptr, SE_SHUTDOWN_NAME, &luid));
        return luid;
    }

    std::vector<BusCall> calls;
    bool busAccepts = true;
    LinuxPowerService service;
};

} // namespace

TEST_F(RealPowerService, LooksUpOnlyKnownPrivilegesOnTheLocalSystem)
{
    const LUID luid = shutdown();
    EXPECT_EQ(luid.LowPart, 19u);
    EXPECT_EQ(luid.HighPart, 0);

    struct Row {
        const char *system;
        const char *name;
        bool found;
    };
    // A null and an empty system name both mean the local machine. Case is ignored in the
    // privilege name, but the trailing blank is not trimmed and makes it unknown.
    const Row rows[] = {
        {nullptr, "SeShutdownPrivilege", true},
        {"", "seshutdownprivilege", true},
        {nullptr, "SeDebugPrivilege", false},
        {nullptr, "", false},
        {nullptr, "SeShutdownPrivilege ", false},
        {"otherhost", "SeShutdownPrivilege", false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        LUID out{kMarker, int32_t(kMarker)};
        EXPECT_EQ(service.LookupPrivilegeValue(rows[i].system, rows[i].name, &out) != 0, rows[i].found);
        if (!rows[i].found) {
            EXPECT_EQ(out.LowPart, kMarker) << "a failed lookup must leave the output alone";
        }
    }
}

TEST_F(RealPowerService, AdjustSwitchesThePrivilegeAndReportsThePreviousState)
{
    const LUID luid = shutdown();
    HANDLE token = 0;
    ASSERT_TRUE(service.OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    EXPECT_FALSE(service.IsPrivilegeEnabled(luid));

    const TOKEN_PRIVILEGES on = one(luid, SE_PRIVILEGE_ENABLED);
    TOKEN_PRIVILEGES previous = marked();
    uint32_t length = 0;
    ASSERT_TRUE(service.AdjustTokenPrivileges(token, 0, &on, sizeof previous, &previous, &length));
    EXPECT_TRUE(service.IsPrivilegeEnabled(luid));
    // 4 bytes for the count, 8 for the LUID and 4 for the attributes.
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Luid.LowPart, luid.LowPart);
    EXPECT_EQ(previous.Attributes, 0u);

    // Already on: nothing changes, so the previous state lists nothing.
    previous = marked();
    ASSERT_TRUE(service.AdjustTokenPrivileges(token, 0, &on, sizeof previous, &previous, &length));
    // Just the count, which is 0, with no entry behind it.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(previous.PrivilegeCount, 0u);

    const TOKEN_PRIVILEGES off = one(luid, 0);
    previous = marked();
    ASSERT_TRUE(service.AdjustTokenPrivileges(token, 0, &off, sizeof previous, &previous, &length));
    EXPECT_FALSE(service.IsPrivilegeEnabled(luid));
    // The record tells the state before the call, so switching off reports the privilege as
    // enabled.
    EXPECT_EQ(previous.Attributes, SE_PRIVILEGE_ENABLED);

    // Switched on again first, as otherwise the disable-all below would have nothing to show.
    // Without a previous-state record, its length and the returned length may be left out too.
    ASSERT_TRUE(service.AdjustTokenPrivileges(token, 0, &on, 0, nullptr, nullptr));
    ASSERT_TRUE(service.AdjustTokenPrivileges(token, 1, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(service.IsPrivilegeEnabled(luid)) << "disable-all switches it off";

    EXPECT_TRUE(service.CloseHandle(token));
}

TEST_F(RealPowerService, RefusedAdjustmentsChangeNothing)
{
    const LUID luid = shutdown();
    HANDLE full = 0;
    HANDLE queryOnly = 0;
    HANDLE adjustOnly = 0;
    ASSERT_TRUE(service.OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &full));
    ASSERT_TRUE(service.OpenProcessToken(TOKEN_QUERY, &queryOnly));
    ASSERT_TRUE(service.OpenProcessToken(TOKEN_ADJUST_PRIVILEGES, &adjustOnly));
    EXPECT_NE(full, queryOnly);

    const TOKEN_PRIVILEGES on = one(luid, SE_PRIVILEGE_ENABLED);
    const TOKEN_PRIVILEGES unknown = one(LUID{4711, 0}, SE_PRIVILEGE_ENABLED);
    TOKEN_PRIVILEGES two = on;
    // The record has room for one entry, so a count of 2 must be refused before anything behind
    // the first is read.
    two.PrivilegeCount = 2;
    HANDLE closed = 0;
    // Nothing is opened after this one is closed, so its handle cannot have come to stand for
    // another live token.
    ASSERT_TRUE(service.OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &closed));
    ASSERT_TRUE(service.CloseHandle(closed));

    // Rows whose refusal has nothing to do with the previous state are refused without it too.
    struct Row {
        const char *what;
        HANDLE token;
        const TOKEN_PRIVILEGES *state;
        uint32_t bufferLength;
        bool onlyWithPrevious;
    };
    const Row rows[] = {
        {"token without adjust right", queryOnly, &on, 16, false},
        {"previous state without query right", adjustOnly, &on, 16, true},
        {"unknown privilege", full, &unknown, 16, false},
        {"more privileges than the record holds", full, &two, 16, false},
        {"no new state", full, nullptr, 16, false},
        {"previous-state buffer too small", full, &on, 15, true},
        {"closed handle", closed, &on, 16, false},
        {"never opened handle", 0, &on, 16, false},
    };
    for (const Row &row : rows) {
        for (const bool withPrevious : {true, false}) {
            // These two rows fail only because the previous state is asked for. Without it the
            // adjustment would go through, and the privilege would be on for the rows that follow.
            if (row.onlyWithPrevious && !withPrevious)
                continue;
            SCOPED_TRACE(std::string(row.what) + (withPrevious ? ", previous state asked" : ", no previous state"));
            TOKEN_PRIVILEGES previous = marked();
            uint32_t length = 0;
            EXPECT_FALSE(service.AdjustTokenPrivileges(row.token, 0, row.state, row.bufferLength,
                                                       withPrevious ? &previous : nullptr, &length));
            EXPECT_FALSE(service.IsPrivilegeEnabled(luid));
            EXPECT_EQ(previous.PrivilegeCount, kMarker);
        }
    }

    uint32_t needed = 0;
    TOKEN_PRIVILEGES previous = marked();
    // One byte less than the 16 a full record takes.
    EXPECT_FALSE(service.AdjustTokenPrivileges(full, 0, &on, 15, &previous, &needed));
    EXPECT_EQ(needed, 16u) << "a short buffer is told the size it needs";
    // The same token that was refused in the table succeeds once no previous state is asked. This
    // comes last because it does switch the privilege on.
    EXPECT_TRUE(service.AdjustTokenPrivileges(adjustOnly, 0, &on, 0, nullptr, nullptr));

    EXPECT_TRUE(service.CloseHandle(full));
    EXPECT_FALSE(service.CloseHandle(full));
    EXPECT_TRUE(service.CloseHandle(queryOnly));
    EXPECT_TRUE(service.CloseHandle(adjustOnly));
}

TEST_F(RealPowerService, RebootAsksLogindWithoutInteraction)
{
    ASSERT_TRUE(service.ExitWindowsEx(EWX_REBOOT, 0));
    ASSERT_EQ(calls.size(), 1u);
    const BusCall &call = calls[0];
    EXPECT_EQ(call.service, "org.freedesktop.login1");
    EXPECT_EQ(call.path, "/org/freedesktop/login1");
    EXPECT_EQ(call.interface, "org.freedesktop.login1.Manager");
    EXPECT_EQ(call.member, "Reboot");
    ASSERT_EQ(call.arguments.size(), 1);
    // logind's Reboot takes one D-Bus boolean, which says whether it may ask the user for
    // authorisation. An integer would have the wrong signature, so the type matters as much as the
    // value.
    EXPECT_EQ(call.arguments[0].typeId(), QMetaType::Bool);
    EXPECT_FALSE(call.arguments[0].toBool());

    // The force flag is accepted and still leads to a single further bus call.
    EXPECT_TRUE(service.ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
    EXPECT_EQ(calls.size(), 2u);

    busAccepts = false;
    EXPECT_FALSE(service.ExitWindowsEx(EWX_REBOOT, 0)) << "a refusal is no success";
}

TEST_F(RealPowerService, OtherShutdownKindsAreRefusedWithoutAsking)
{
    // EWX_REBOOT is 2, so 2 | 8 contains it and is refused all the same: looking for that bit
    // alone would not be enough.
    for (const uint32_t flags : {0u, 1u, 8u, 2u | 8u, 0x40u}) {
        SCOPED_TRACE(flags);
        EXPECT_FALSE(service.ExitWindowsEx(flags, 0));
    }
    EXPECT_TRUE(calls.empty());
}
