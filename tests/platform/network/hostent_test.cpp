/*
 * Checks how PackHostEntry lays out a HostEntry in a caller's buffer as a hostent followed by its
 * pointer lists, names and addresses. The tests read the packed bytes back and use the marker
 * bytes of Buffer to see that nothing is written past the reported length, or at all when the call
 * is refused.
 */
#include "network/hostent.h"
#include "hostent_buffer.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <vector>

using namespace platform;
using namespace testsupport;

namespace {

TEST(PackHostEntry, KeepsAsManyAddressesAsFitAndAlwaysTheFirst)
{
    struct Row {
        const char *what;
        int addressCount;
        std::size_t nameLength;
        // With -1 the sum below comes to exactly the room for one address, with -2 to one byte
        // less.
        int length; // < 0: the exact room for one address, plus this + 1
        int error;
        int kept; // -1: fewer than given, but at least one
    };
    const Row rows[] = {
        {"one address", 1, 9, 1025, 0, 1},
        {"no address", 0, 9, 1025, 0, 0},
        {"many addresses", 300, 9, 1025, 0, -1},
        {"long name, many addresses", 300, 255, 1025, 0, -1},
        {"exact room for one", 5, 9, -1, 0, 1},
        {"one byte short of one", 5, 9, -2, WSAENOBUFS, 0},
        {"tiny buffer", 1, 9, 8, WSAENOBUFS, 0},
    };
    // The three pointers are the end of the alias list, one address entry and the end of the
    // address list; 4 is the IPv4 address itself. With 8-byte pointers that is 32 + 24 + 4 = 60,
    // and a name of 9 characters with its NUL makes 70.
    const std::size_t oneAddress = sizeof(hostent) + 3 * sizeof(char *) + 4;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HostEntry entry;
        entry.officialName = std::string(row.nameLength, 'n');
        for (int i = 0; i < row.addressCount; ++i)
            entry.addresses.push_back(htonl(0x7F000001u + uint32_t(i)));
        const int length = row.length >= 0 ? row.length : int(oneAddress + row.nameLength + 1) + row.length + 1;
        Buffer buffer;
        int bytes = -1;
        ASSERT_EQ(PackHostEntry(entry, buffer.data(), length, bytes), row.error);
        if (row.error) {
            EXPECT_GT(bytes, length) << "the length needed is reported";
            EXPECT_TRUE(buffer.untouched());
            continue;
        }
        ASSERT_LE(bytes, length);
        for (int i = bytes; i < 1025; ++i)
            ASSERT_EQ(buffer.bytes[i], kMarker) << "written past the entry at " << i;

        // Copied out rather than cast, so the fields are read from a real hostent object; its
        // pointers still lead into the buffer.
        hostent h;
        std::memcpy(&h, buffer.data(), sizeof h);
        const char *begin = buffer.data();
        const char *end = begin + bytes;
        auto inside = [&](const void *p) { return p >= begin && p < end; };
        EXPECT_EQ(h.h_addrtype, AF_INET);
        EXPECT_EQ(h.h_length, 4);
        ASSERT_TRUE(inside(h.h_name) && inside(h.h_aliases) && inside(h.h_addr_list));
        EXPECT_EQ(std::string(h.h_name), entry.officialName);
        EXPECT_EQ(h.h_aliases[0], nullptr);
        const std::vector<uint32_t> got = addressesOf(buffer.data());
        for (char **p = h.h_addr_list; *p; ++p)
            EXPECT_TRUE(inside(*p));
        if (row.kept >= 0) {
            EXPECT_EQ(int(got.size()), row.kept);
        } else {
            // When the list is cut, the room left over must be smaller than one more list pointer
            // plus 4 address bytes.
            EXPECT_GE(got.size(), 1u);
            EXPECT_LT(int(got.size()), row.addressCount);
            // Nothing more would have fitted.
            EXPECT_GT(std::size_t(bytes) + sizeof(char *) + 4, std::size_t(length));
        }
        // The entry held network byte order, while addressesOf gives host order, so the values can
        // be counted up from 127.0.0.1.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], 0x7F000001u + i) << "address " << i;
    }
}

TEST(PackHostEntry, AnEntryWithoutIpv4AddressesCarriesItsIpv6Ones)
{
    // The empty middle list is the IPv4 one; only then do the IPv6 addresses get packed.
    HostEntry entry{"v6.test", {}, {in6addr_loopback, in6addr_any}};
    Buffer buffer;
    int bytes = 0;
    ASSERT_EQ(PackHostEntry(entry, buffer.data(), 1025, bytes), 0);
    hostent h;
    std::memcpy(&h, buffer.data(), sizeof h);
    EXPECT_EQ(h.h_addrtype, AF_INET6);
    EXPECT_EQ(h.h_length, 16);
    EXPECT_STREQ(h.h_name, "v6.test");
    ASSERT_NE(h.h_addr_list[0], nullptr);
    ASSERT_NE(h.h_addr_list[1], nullptr);
    EXPECT_EQ(h.h_addr_list[2], nullptr);
    EXPECT_EQ(std::memcmp(h.h_addr_list[0], &in6addr_loopback, 16), 0);
    EXPECT_EQ(std::memcmp(h.h_addr_list[1], &in6addr_any, 16), 0);
    for (int i = bytes; i < 1025; ++i)
        ASSERT_EQ(buffer.bytes[i], kMarker) << "written past the entry at " << i;

    entry.addresses = {htonl(0x7F000001)};
    Buffer both;
    ASSERT_EQ(PackHostEntry(entry, both.data(), 1025, bytes), 0);
    std::memcpy(&h, both.data(), sizeof h);
    EXPECT_EQ(h.h_addrtype, AF_INET) << "IPv4 addresses win";
    EXPECT_EQ(addressesOf(both.data()), std::vector<uint32_t>{0x7F000001u});

    // Room for the first IPv6 address only.
    HostEntry many{"v6.test", {}, std::vector<in6_addr>(100, in6addr_loopback)};
    Buffer small;
    // With 8-byte pointers one address takes 32 + 24 + 16 + 8 for the name = 80 bytes. A second
    // needs 24 more, 104 in all, and is dropped.
    ASSERT_EQ(PackHostEntry(many, small.data(), 100, bytes), 0);
    std::memcpy(&h, small.data(), sizeof h);
    EXPECT_NE(h.h_addr_list[0], nullptr);
    EXPECT_EQ(h.h_addr_list[1], nullptr);
    EXPECT_LE(bytes, 100);
}

TEST(PackHostEntry, RefusesAMisalignedBuffer)
{
    Buffer buffer;
    int bytes = 0;
    // A length of 1000 is ample for one address, so the odd start is the only reason left to
    // refuse.
    EXPECT_EQ(PackHostEntry({"localhost", {htonl(0x7F000001)}}, buffer.data() + 1, 1000, bytes), WSAEFAULT);
    EXPECT_TRUE(buffer.untouched());
}

} // namespace
