/*
 * Runs a table of strings through ParseAddress6 and, where one is accepted, turns the result back
 * into text with Address6Text, so that parser and formatter are checked as a pair. A closing check
 * ties the scope id to the system's own interface number.
 */
#include "network/address6.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

using namespace platform;

namespace {

TEST(Address6, LiteralsAndTheirCanonicalText)
{
    struct Row {
        std::string text;
        bool literal;
        std::string canonical;
    };
    // The explicit length 8 keeps the NUL and "junk" inside the std::string; from a plain literal
    // the text would end at ::1 and be accepted.
    const Row rows[] = {
        {"::1", true, "::1"},
        {"2001:db8::2", true, "2001:db8::2"},
        {"2001:0DB8:0000::0002", true, "2001:db8::2"},
        {"fe80::1%lo", true, "fe80::1%lo"},
        {"fe80::1%1", true, "fe80::1%lo"}, // lo is interface 1 in every namespace
        {"::", true, "::"},
        {"127.0.0.1", false, ""},
        {"127.1", false, ""},
        {"localhost", false, ""},
        {"ip6-localhost", false, ""},
        {"[::1]", false, ""},
        {"::1 ", false, ""},
        {"2001:db8::2::3", false, ""},
        {"fe80::1%no-such-interface", false, ""},
        {std::string("::1\0junk", 8), false, ""},
        {"", false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        sockaddr_in6 address;
        // A wrong verdict stops the test, since address is read below only on the strength of a
        // true result.
        ASSERT_EQ(ParseAddress6(row.text, address), row.literal);
        if (row.literal) {
            EXPECT_EQ(address.sin6_family, AF_INET6);
            EXPECT_EQ(Address6Text(address), row.canonical);
        }
    }
    sockaddr_in6 scoped;
    ASSERT_TRUE(ParseAddress6("fe80::1%lo", scoped));
    EXPECT_EQ(scoped.sin6_scope_id, if_nametoindex("lo"));
}

} // namespace
