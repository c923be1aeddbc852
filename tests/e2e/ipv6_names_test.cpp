// IPv6 on the page and the command line with the real echo and lookup services.
// Runs inside with_hosts.sh: hosts.test is /etc/hosts and fe80::1 sits on loopback.
#include <lintaro/pinvale.h>
#include "files/configdir.h"
#include "network/resolver.h"
#include "echo_lab.h"
#include "fakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>

namespace {

// Calls the exports directly instead of through a loader, and finds the page by its class name
// among the top-level widgets.
class Ipv6Page : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(platform::ConfigDir());
        QFile ini(platform::ConfigDir() + "/PINGINI.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[PING]\nTIMEOUT=1000\n");
        ModulCreate(10, 10, 292, 433, 3, 1, "IP-Ping", "", 4, 731);
        // Matching on the meta-object's class name needs no declaration of the page class. If
        // several widgets matched, the last one would be taken.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("TFormPinvale"))
                page = w;
        // A fatal failure here skips the test body, so no test uses the control pointers without a
        // page; TearDown still runs.
        ASSERT_FALSE(page.isNull());
        edit = page->findChild<QLineEdit *>("EditPing");
        log = page->findChild<QPlainTextEdit *>("MemoPing");
    }
    void TearDown() override
    {
        ModulFree();
        // Completes deferred deletion now, so that a page left over from one test can't be picked
        // up by the search in the next SetUp.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList lines() const { return log->toPlainText().split('\n', Qt::SkipEmptyParts); }

    // Turns the event loop until at least n lines are present, which is how the result of a name
    // lookup gets into the log.
    bool waitForLines(int n, int ms = 5000)
    {
        return testsupport::waitFor([&] { return lines().size() >= n; }, ms);
    }

    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    testsupport::FakeDpi dpi{96};
    testsupport::HostRecorder host;
    QPointer<QWidget> page;
    QLineEdit *edit = nullptr;
    QPlainTextEdit *log = nullptr;
};

// Asks the system resolver directly, so that a missing hosts file shows up here by name and not
// only as puzzling failures in the tests that depend on it.
TEST(HostsFile, IsInPlace)
{
    addrinfo hints{};
    // One socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    ASSERT_EQ(getaddrinfo("v6-only.test", nullptr, &hints, &list), 0) << "not inside with_hosts.sh";
    freeaddrinfo(list);
}

TEST(HostsFile, ANameTakesItsFirstIpv4AddressElseItsFirstIpv6One)
{
    auto text6 = [](const in6_addr &address) {
        char text[INET6_ADDRSTRLEN];
        return std::string(inet_ntop(AF_INET6, &address, text, sizeof text));
    };
    // One entry serves all the calls below. The address that localhost leaves in it must be gone
    // after ip6-localhost, so the empty list checked there also shows that each lookup starts
    // afresh.
    platform::HostEntry entry;
    ASSERT_EQ(platform::ResolveHost("localhost", entry), 0);
    // Addresses are held in network byte order, hence the htonl.
    EXPECT_EQ(entry.addresses, std::vector<uint32_t>{htonl(INADDR_LOOPBACK)});
    EXPECT_TRUE(entry.addresses6.empty());
    for (const char *name : {"ip6-localhost", "v6-only.test"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(platform::ResolveHost(name, entry), 0);
        EXPECT_TRUE(entry.addresses.empty()) << "glibc's 127.0.0.1 for an IPv4-only query must not come in";
        ASSERT_EQ(entry.addresses6.size(), 1u);
        EXPECT_EQ(text6(entry.addresses6[0]), "::1");
    }
    ASSERT_EQ(platform::ResolveHost("far-v6.test", entry), 0);
    ASSERT_EQ(entry.addresses6.size(), 1u);
    EXPECT_EQ(text6(entry.addresses6[0]), "2001:db8:9::1");
    EXPECT_EQ(entry.officialName, "far-v6.test");
    // Zero means success, so any other value will do here; the exact error is not pinned down.
    EXPECT_NE(platform::ResolveHost("no-such-host.invalid", entry), 0);
}

// A family asked for keeps that family's addresses only, and glibc's 127.0.0.1 for a
// name listed as ::1 only still does not come in.
TEST(HostsFile, AFamilyKeepsOnlyItsAddresses)
{
    // One row is one call: the name and family that go in, then the expected error, first address
    // and number of addresses in each family.
    struct Case {
        const char *name;
        int family;
        int error;
        const char *address; // the first, in either family
        std::size_t count4, count6;
    };
    // both.test has an address in each family. Unspecified yields the IPv4 one alone, counts 1 and
    // 0, and only an explicit AF_INET6 brings out 2001:db8:9::2.
    for (const Case &c : {Case{"both.test", AF_UNSPEC, 0, "198.18.0.2", 1, 0},
                          Case{"both.test", AF_INET, 0, "198.18.0.2", 1, 0},
                          Case{"both.test", AF_INET6, 0, "2001:db8:9::2", 0, 1},
                          Case{"localhost", AF_INET6, 0, "::1", 0, 1},
                          Case{"v6-only.test", AF_INET6, 0, "::1", 0, 1},
                          Case{"v6-only.test", AF_INET, platform::WSANO_DATA, "", 0, 0},
                          Case{"far-v6.test", AF_INET, platform::WSANO_DATA, "", 0, 0}}) {
        SCOPED_TRACE(std::string(c.name) + " family " + std::to_string(c.family));
        platform::HostEntry entry;
        // A stale address is planted beforehand. Rows that expect no IPv4 address, including the
        // two that fail, pass only if ResolveHost clears it.
        entry.addresses = {1};
        ASSERT_EQ(platform::ResolveHost(c.name, entry, c.family), c.error);
        EXPECT_EQ(entry.addresses.size(), c.count4);
        EXPECT_EQ(entry.addresses6.size(), c.count6);
        char text[INET6_ADDRSTRLEN] = "";
        if (c.count4)
            inet_ntop(AF_INET, &entry.addresses[0], text, sizeof text);
        else if (c.count6)
            inet_ntop(AF_INET6, &entry.addresses6[0], text, sizeof text);
        EXPECT_STREQ(text, c.address);
    }
}

// The address is given in the form the page prints, which may differ from the text typed into the
// edit field.
struct Row {
    QString host;
    bool numeric;      // completes inside the OK action
    QString address;   // what the host is
    QString last;      // the start of the last line
};

TEST_F(Ipv6Page, EachHostGetsItsAddressAndItsEcho)
{
    // The two fe80::1 rows reach the same address: interface 1 is loopback, so the scope typed as
    // %1 is shown as %lo, and FE80 is shown in lower case.
    const Row rows[] = {
        {"::1", true, "::1", "Received 56 bytes from ::1 in "},
        {"ip6-localhost", false, "::1", "Received 56 bytes from ::1 in "},
        {"v6-only.test", false, "::1", "Received 56 bytes from ::1 in "},
        {"localhost", false, "127.0.0.1", "Received 56 bytes from 127.0.0.1 in "},
        {"fe80::1%lo", true, "fe80::1%lo", "Received 56 bytes from fe80::1%lo in "},
        {"FE80::1%1", true, "fe80::1%lo", "Received 56 bytes from fe80::1%lo in "},
        // No route in this namespace: the send fails at once and nothing leaves.
        {"far-v6.test", false, "2001:db8:9::1", "Cannot ping host (2001:db8:9::1) : Destination network unreachable"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host.toStdString());
        edit->setText(row.host);
        EXPECT_EQ(ModulSaveChanges(), 1);
        // A numeric host has all four lines when the call returns. A name has just the first,
        // because its lookup completes through the event loop.
        EXPECT_EQ(lines().size(), row.numeric ? 4 : 1) << log->toPlainText().toStdString();
        // Returns at once for numeric rows and lets the lookup finish for names.
        ASSERT_TRUE(waitForLines(4)) << log->toPlainText().toStdString();
        EXPECT_EQ(lines()[0], "Resolving host '" + row.host + "'");
        // The host keeps the spelling that was typed while the address is normalised: for
        // FE80::1%1 the line reads "Host 'FE80::1%1' is fe80::1%lo".
        EXPECT_EQ(lines()[1], "Host '" + row.host + "' is " + row.address);
        EXPECT_EQ(lines()[2], "Sending 56 bytes to " + row.address + " (" + row.address + ")");
        EXPECT_TRUE(lines()[3].startsWith(row.last)) << lines()[3].toStdString();
        // Only a reply ends with a time; the unreachable row ends with its error text.
        if (row.last.startsWith("Received")) {
            EXPECT_TRUE(lines()[3].endsWith(" msecs"));
        }
    }
    // Even the unreachable host is reported in the log alone, so no message box may have appeared
    // over all the rows.
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
}

// Starts the program as a separate process with the plug-in's path, and judges it by its outcome
// and its printed lines.
TEST(CommandLine, PingsIpv6WithTheSameStatuses)
{
    struct Case {
        const char *host;
        bool replied;
        std::string last;
    };
    for (const Case &c : {Case{"::1", true, "Received 56 bytes from ::1 in "},
                          Case{"ip6-localhost", true, "Received 56 bytes from ::1 in "},
                          Case{"far-v6.test", false, "Cannot ping host (2001:db8:9::1) : Destination network unreachable"}}) {
        SCOPED_TRACE(c.host);
        std::string output;
        // The timeout command ends a hanging run after 20 seconds. The result of run() must be
        // true exactly for the hosts that replied.
        EXPECT_EQ(echolab::run({"timeout", "20", LINTARO_PATH, "--page", PINVALE_PATH, "--lang", "en", "--ping", c.host}, output),
                  c.replied)
            << output;
        const std::string host = c.host;
        EXPECT_NE(output.find("Resolving host '" + host + "'\n"), std::string::npos) << output;
        // The leading newline ties the match to the start of a line, so the text can't be found in
        // the middle of another one.
        EXPECT_NE(output.find("\n" + c.last), std::string::npos) << output;
    }
}

} // namespace
