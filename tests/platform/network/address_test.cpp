/*
 * Runs strings of both address families through ParseAddressLiteral and checks the family it
 * picks, the canonical text and the binary address. Strings that are no literal must come back as
 * AF_UNSPEC, host names among them, so the parser may not fall back to a lookup.
 */
#include "network/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

using namespace platform;

namespace {

TEST(AddressLiteral, EitherFamilyAndItsCanonicalText)
{
    struct Row {
        std::string text;
        int family;
        std::string canonical;
    };
    // Short and hexadecimal IPv4 forms are accepted here and written out in full, so 0x7f.1
    // becomes 127.0.0.1. An IPv4-mapped address stays in the IPv6 family.
    const Row rows[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"127.1", AF_INET, "127.0.0.1"},
        {"0x7f.1", AF_INET, "127.0.0.1"},
        {"0.0.0.0", AF_INET, "0.0.0.0"},
        {"255.255.255.254", AF_INET, "255.255.255.254"},
        {"255.255.255.255", AF_UNSPEC, ""}, // inet_addr's error value
        {"256.0.0.1", AF_UNSPEC, ""},
        {std::string("127.0.0.1\0junk", 14), AF_UNSPEC, ""},
        {"::1", AF_INET6, "::1"},
        {"2001:db8::2", AF_INET6, "2001:db8::2"},
        {"2001:0DB8:0000::0002", AF_INET6, "2001:db8::2"},
        {"fe80::1%lo", AF_INET6, "fe80::1%lo"},
        {"fe80::1%1", AF_INET6, "fe80::1%lo"}, // lo is interface 1 in every namespace
        {"::", AF_INET6, "::"},
        {"::ffff:127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
        {"localhost", AF_UNSPEC, ""},
        {"ip6-localhost", AF_UNSPEC, ""},
        {"[::1]", AF_UNSPEC, ""},
        {"::1 ", AF_UNSPEC, ""},
        {"2001:db8::2::3", AF_UNSPEC, ""},
        {"fe80::1%no-such-interface", AF_UNSPEC, ""},
        {std::string("::1\0junk", 8), AF_UNSPEC, ""},
        {"", AF_UNSPEC, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const AddressLiteral literal = ParseAddressLiteral(row.text);
        ASSERT_EQ(literal.family, row.family);
        // Checked for rejected rows too: text() of an AF_UNSPEC literal must be empty.
        EXPECT_EQ(literal.text(), row.canonical);
        if (row.family == AF_INET) {
            // inet_addr yields network byte order, so this also fixes the byte order of the ipv4
            // field.
            EXPECT_EQ(literal.ipv4, inet_addr(row.canonical.c_str()));
        }
        if (row.family == AF_INET6) {
            EXPECT_EQ(literal.ipv6.sin6_family, AF_INET6);
        }
    }
    EXPECT_EQ(ParseAddressLiteral("fe80::1%lo").ipv6.sin6_scope_id, if_nametoindex("lo"));
}

} // namespace
