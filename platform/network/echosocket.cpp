#include "network/echosocket.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <memory>
#include <mutex>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::echosocket {
namespace {

bool setOption(int fd, int level, int name, int value, int &cached)
{
    if (cached == value)
        return true;
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        return false;
    cached = value;
    return true;
}

bool switchOn(int fd, int level, int name)
{
    const int on = 1;
    return ::setsockopt(fd, level, name, &on, sizeof on) == 0;
}

// Echo replies to other processes are dropped in the kernel, so a busy host cannot
// crowd ours out of the receive queue. loadOffset puts where the ICMP header starts
// into X: past the IP header on a raw IPv4 socket, 0 on a raw ICMPv6 one.
bool attachOwnRepliesFilter(int fd, sock_filter loadOffset, uint8_t echoReply, uint16_t id)
{
    sock_filter code[] = {
        loadOffset,
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                       // ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, echoReply, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),                       // errors: judged later
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                       // identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{uint16_t(std::size(code)), code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// Whether the system has a route to the address: a datagram socket's connect looks
// the route up and sends nothing.
template <class SocketAddress>
bool routeExists(SocketAddress to)
{
    UniqueFd probe(::socket(reinterpret_cast<const sockaddr &>(to).sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    reinterpret_cast<sockaddr_in &>(to).sin_port = htons(9); // the same place in both families
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
}

// Whether visit(address, netmask) holds for one of the IPv6 addresses of this host.
template <class Visit>
bool anyOwnIpv6Address(Visit visit)
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs *entry = list; entry && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_netmask && entry->ifa_addr->sa_family == AF_INET6)
            found = visit(reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr,
                          reinterpret_cast<const sockaddr_in6 *>(entry->ifa_netmask)->sin6_addr);
    }
    ::freeifaddrs(list);
    return found;
}

// Whether the address is the subnet-router anycast address (the prefix, all zero
// behind it) of a prefix on one of our links: the routers there answer it from
// addresses of their own. /127 and /128 prefixes have none.
bool isSubnetRouterAnycast(const in6_addr &address)
{
    if (address.s6_addr[15] & 0x03) // a prefix of at most 126 bits leaves these zero
        return false;
    return anyOwnIpv6Address([&address](const in6_addr &own, const in6_addr &mask) {
        bool inPrefix = true, restZero = true, ownAddress = true;
        int prefixBits = 0;
        for (int i = 0; i < 16; ++i) {
            inPrefix = inPrefix && ((address.s6_addr[i] ^ own.s6_addr[i]) & mask.s6_addr[i]) == 0;
            restZero = restZero && (address.s6_addr[i] & ~mask.s6_addr[i]) == 0;
            ownAddress = ownAddress && address.s6_addr[i] == own.s6_addr[i];
            prefixBits += std::popcount(mask.s6_addr[i]);
        }
        return inPrefix && restZero && !ownAddress && prefixBits <= 126;
    });
}

// What differs between the two families: addresses, socket options, packet parsers,
// and the control data that carries errors and the TTL or hop limit.
struct Inet4 {
    static constexpr int kDomain = AF_INET;
    static constexpr int kProtocol = IPPROTO_ICMP;
    static constexpr int kLevel = IPPROTO_IP;
    static constexpr int kRecvErr = IP_RECVERR;
    static constexpr int kTtl = IP_TTL;
    static constexpr uint8_t kErrorOrigin = SO_EE_ORIGIN_ICMP;
    static constexpr bool kRawHeaderSaysAll = true; // sender and TTL
    using SocketAddress = sockaddr_in;
    using Address = uint32_t;
    using Expected = icmp::Expected;
    using Outcome = icmp::Outcome;

    static uint16_t port(const sockaddr_in &address) { return ntohs(address.sin_port); }
    static uint32_t address(const sockaddr_in &address) { return address.sin_addr.s_addr; }
    static sockaddr_in socketAddress(uint32_t address)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        return to;
    }

    static bool preparePing(int fd)
    {
        // Without IP_RECVERR a ping socket drops ICMP errors, so they would look like timeouts.
        return switchOn(fd, IPPROTO_IP, IP_RECVERR) && switchOn(fd, IPPROTO_IP, IP_RECVTTL);
    }

    static bool prepareRaw(int fd, uint16_t id)
    {
        // A raw socket sees every ICMP message of the host; let only replies and errors in.
        icmp_filter filter{};
        filter.data = ~uint32_t((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH)
                                | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
        return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0
               && attachOwnRepliesFilter(fd, BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0), ICMP_ECHOREPLY, id);
    }

    static bool applyOptions(Endpoint &endpoint, int ttl, const IP_OPTION_INFORMATION *options)
    {
        const int tos = options ? options->Tos : 0;
        // Only the don't-fragment bit (0x02) has a Linux counterpart.
        const int pmtu = options && (options->Flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
        const int fd = endpoint.fd.get();
        return setOption(fd, IPPROTO_IP, IP_TTL, ttl, endpoint.ttl) && setOption(fd, IPPROTO_IP, IP_TOS, tos, endpoint.tos)
               && setOption(fd, IPPROTO_IP, IP_MTU_DISCOVER, pmtu, endpoint.pmtu);
    }

    // Linux sends to 0.0.0.0 through loopback to 127.0.0.1, and the answer comes
    // from there (iputils shows "PING 0.0.0.0 (127.0.0.1)"): expect it from there.
    static sockaddr_in target(sockaddr_in to)
    {
        if (to.sin_addr.s_addr == htonl(INADDR_ANY))
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return to;
    }

    // The members of a group answer from their own addresses.
    static bool anySender(const sockaddr_in &to) { return IN_MULTICAST(ntohl(to.sin_addr.s_addr)); }

    static void build(const Expected &expected, std::span<uint8_t> out)
    {
        icmp::BuildEchoRequest(expected.id, expected.sequence, expected.payload, out);
    }

    static Outcome judgePing(std::span<const uint8_t> bytes, const sockaddr_in &from, const Expected &expected)
    {
        return icmp::ParsePingDatagram(bytes, from.sin_addr.s_addr, expected);
    }
    static Outcome judgeRaw(std::span<const uint8_t> bytes, const sockaddr_in &, const Expected &expected)
    {
        return icmp::ParseRawPacket(bytes, expected); // the sender is in the packet's own header
    }
    static Outcome parseQueued(const sock_extended_err &error, const sockaddr_in *offender,
                               const sockaddr_in &destination, std::span<const uint8_t> quoted,
                               const Expected &expected)
    {
        const uint32_t about = destination.sin_family == AF_INET ? destination.sin_addr.s_addr : 0;
        return icmp::ParseQueuedError(error.ee_type, error.ee_code, offender ? offender->sin_addr.s_addr : 0, about,
                                      quoted, expected);
    }

    static uint32_t sendStatus(int error) { return icmp::StatusFromSendErrno(error); }

    // Whether EMSGSIZE from sendto is the send's own: "fragmentation needed" leaves it
    // pending only with DF set; too big for our own link is then reported locally as
    // well, too big for IPv4 at all is not.
    static bool ownTooBig(const Endpoint &endpoint)
    {
        return endpoint.pmtu != IP_PMTUDISC_DO || endpoint.request.size() + 20 > 0xFFFF;
    }
};

struct Inet6 {
    static constexpr int kDomain = AF_INET6;
    static constexpr int kProtocol = IPPROTO_ICMPV6;
    static constexpr int kLevel = IPPROTO_IPV6;
    static constexpr int kRecvErr = IPV6_RECVERR;
    static constexpr int kTtl = IPV6_HOPLIMIT;
    static constexpr uint8_t kErrorOrigin = SO_EE_ORIGIN_ICMP6;
    static constexpr bool kRawHeaderSaysAll = false; // raw ICMPv6 comes without its IPv6 header
    using SocketAddress = sockaddr_in6;
    using Address = in6_addr;
    using Expected = icmp6::Expected;
    using Outcome = icmp6::Outcome;

    static uint16_t port(const sockaddr_in6 &address) { return ntohs(address.sin6_port); }
    static const in6_addr &address(const sockaddr_in6 &address) { return address.sin6_addr; }
    static sockaddr_in6 socketAddress(const sockaddr_in6 &address)
    {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = address.sin6_addr;
        to.sin6_scope_id = address.sin6_scope_id;
        return to;
    }

    static bool preparePing(int fd)
    {
        return switchOn(fd, IPPROTO_IPV6, IPV6_RECVERR) && switchOn(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT);
    }

    static bool prepareRaw(int fd, uint16_t id)
    {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (const uint8_t type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                                   ICMP6_PARAM_PROB})
            ICMP6_FILTER_SETPASS(type, &filter);
        return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0
               && switchOn(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT)
               && attachOwnRepliesFilter(fd, BPF_STMT(BPF_LDX | BPF_IMM, 0), ICMP6_ECHO_REPLY, id);
    }

    static bool applyOptions(Endpoint &endpoint, int hopLimit, const IP_OPTION_INFORMATION *options)
    {
        // IPv6 routers never fragment, so the don't-fragment flag has no meaning here.
        const int trafficClass = options ? options->Tos : 0;
        const int fd = endpoint.fd.get();
        return setOption(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, hopLimit, endpoint.ttl)
               && setOption(fd, IPPROTO_IPV6, IPV6_TCLASS, trafficClass, endpoint.tos);
    }

    // A raw socket sends to :: through loopback to ::1, and the answer comes from there
    // (iputils shows "from ::1"); a ping socket sends :: as it is, and nobody answers.
    // Send to ::1 outright, so both kinds behave alike, as 0.0.0.0 does for IPv4.
    static sockaddr_in6 target(sockaddr_in6 to)
    {
        if (IN6_IS_ADDR_UNSPECIFIED(&to.sin6_addr))
            to.sin6_addr = in6addr_loopback;
        return to;
    }

    static bool anySender(const sockaddr_in6 &to)
    {
        return IN6_IS_ADDR_MULTICAST(&to.sin6_addr) || isSubnetRouterAnycast(to.sin6_addr);
    }

    static void build(const Expected &expected, std::span<uint8_t> out)
    {
        icmp6::BuildEchoRequest(expected.id, expected.sequence, expected.payload, out);
    }

    static Outcome judgePing(std::span<const uint8_t> bytes, const sockaddr_in6 &from, const Expected &expected)
    {
        return icmp6::ParsePingDatagram(bytes, from.sin6_addr, expected);
    }
    static Outcome judgeRaw(std::span<const uint8_t> bytes, const sockaddr_in6 &from, const Expected &expected)
    {
        return icmp6::ParseRawMessage(bytes, from.sin6_addr, expected);
    }
    static Outcome parseQueued(const sock_extended_err &error, const sockaddr_in6 *offender,
                               const sockaddr_in6 &destination, std::span<const uint8_t> quoted,
                               const Expected &expected)
    {
        return icmp6::ParseQueuedError(error.ee_type, error.ee_code, offender ? offender->sin6_addr : in6addr_any,
                                       destination.sin6_addr, quoted, expected);
    }

    // With IPv6 switched off on every link the kernel has no source address for any
    // destination; iputils says "Cannot assign requested address".
    static uint32_t sendStatus(int error)
    {
        if (error == EADDRNOTAVAIL && !anyOwnIpv6Address([](const in6_addr &, const in6_addr &) { return true; }))
            return WSAEAFNOSUPPORT;
        return icmp::StatusFromSendErrno(error);
    }

    // Without DF the kernel fragments by the path MTU it knows; only a request too big
    // for IPv6 at all fails by itself, and "packet too big" errors are left pending.
    static bool ownTooBig(const Endpoint &endpoint) { return endpoint.request.size() + 40 > 0xFFFF; }
};

// What the kernel says about a datagram besides its bytes.
template <class F>
struct Datagram {
    typename F::SocketAddress from{}; // the sender, where the socket reports it
    uint8_t ttl = 0;                  // where the socket reports it (IP_RECVTTL, IPV6_RECVHOPLIMIT)
    bool truncated = false;
};

// What differs between the kinds of echo socket, per family; the rest is shared.
template <class F>
struct SocketKindOps {
    EchoSocketKind kind;
    std::unique_ptr<Endpoint> (*open)();
    // Reads one datagram from the receive queue without waiting; -1 when it is empty.
    ssize_t (*read)(int fd, std::span<uint8_t> buffer, Datagram<F> &datagram);
    // Judges a datagram from the receive queue; from is the sender the socket reported.
    typename F::Outcome (*judge)(std::span<const uint8_t> bytes, const typename F::SocketAddress &from,
                                 const typename F::Expected &expected);
    // ICMP errors (IP_RECVERR) leave a pending socket error, which fails the next send.
    bool errorsFailSends;
};

// An endpoint over a new socket of that type, once prepare has made it ready and
// named the identifier of its requests.
template <class F, class Prepare>
std::unique_ptr<Endpoint> openEndpoint(int type, Prepare prepare)
{
    UniqueFd fd(::socket(F::kDomain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, F::kProtocol));
    uint16_t id = 0;
    if (!fd.valid() || !prepare(fd.get(), id))
        return nullptr;
    auto endpoint = std::make_unique<Endpoint>();
    endpoint->fd = std::move(fd);
    endpoint->id = id;
    return endpoint;
}

template <class F>
std::unique_ptr<Endpoint> openPingSocket()
{
    return openEndpoint<F>(SOCK_DGRAM, [](int fd, uint16_t &id) {
        // The kernel picks the identifier when the socket is bound; replies carry it.
        typename F::SocketAddress local{};
        reinterpret_cast<sockaddr &>(local).sa_family = F::kDomain;
        socklen_t length = sizeof local;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 || !F::preparePing(fd))
            return false;
        id = F::port(local);
        return true;
    });
}

template <class F>
std::unique_ptr<Endpoint> openRawSocket()
{
    return openEndpoint<F>(SOCK_RAW, [](int fd, uint16_t &id) {
        id = uint16_t(std::random_device{}());
        return F::prepareRaw(fd, id);
    });
}

// The TTL or hop limit the kernel reports for the datagram of this message, else 0.
template <class F>
uint8_t receivedTtl(msghdr &message)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == F::kLevel && c->cmsg_type == F::kTtl && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            return uint8_t(ttl);
        }
    }
    return 0;
}

// A message header for recvmsg over one buffer, with room for the address and the
// control messages the kernel adds.
template <class SocketAddress>
msghdr messageHeader(iovec &iov, SocketAddress *name, std::span<char> control)
{
    msghdr message{};
    message.msg_name = name;
    message.msg_namelen = name ? sizeof *name : 0;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    return message;
}

// The sender and the TTL or hop limit come beside the datagram.
template <class F>
ssize_t readWithSender(int fd, std::span<uint8_t> buffer, Datagram<F> &datagram)
{
    alignas(cmsghdr) char control[64];
    iovec iov{buffer.data(), buffer.size()};
    msghdr message = messageHeader(iov, &datagram.from, control);
    const ssize_t length = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (length >= 0) {
        datagram.ttl = receivedTtl<F>(message);
        datagram.truncated = message.msg_flags & MSG_TRUNC;
    }
    return length;
}

// A raw IPv4 packet carries both in its IP header, so a plain read does (and costs less).
template <class F>
ssize_t readPlain(int fd, std::span<uint8_t> buffer, Datagram<F> &)
{
    return ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
}

template <class F>
const SocketKindOps<F> kPingSocket{EchoSocketKind::Ping, openPingSocket<F>, readWithSender<F>, F::judgePing, true};
template <class F>
const SocketKindOps<F> kRawSocket{EchoSocketKind::Raw, openRawSocket<F>,
                                  F::kRawHeaderSaysAll ? readPlain<F> : readWithSender<F>, F::judgeRaw, false};

template <class F>
const SocketKindOps<F> &opsOf(const Endpoint &endpoint)
{
    return endpoint.kind == EchoSocketKind::Ping ? kPingSocket<F> : kRawSocket<F>;
}

// Whether an errno from sendto is the send's own failure rather than an ICMP error
// (ours from earlier, or about another program's request with our identifier) that
// was pending on the socket. localReported: the send queued a local error report.
template <class F>
bool isOwnSendFailure(const Endpoint &endpoint, int error, const typename F::SocketAddress &destination,
                      bool localReported)
{
    switch (error) {
    case EMSGSIZE:
        return localReported || F::ownTooBig(endpoint);
    case ENETUNREACH:
    case EHOSTUNREACH:
        return !routeExists(destination);
    case ENOPROTOOPT: // errnos that only an ICMP error leaves
    case ECONNREFUSED:
    case EOPNOTSUPP:
    case EHOSTDOWN:
    case ENONET:
    case EPROTO:
    case EREMOTEIO:
        return false;
    default:
        return true;
    }
}

template <class F>
using Result = Received<typename F::Outcome>;

template <class F>
using ExchangedOf = Exchanged<typename F::Outcome>;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// The request and its answer, the same for both families.
template <class F>
class Exchange {
public:
    static ExchangedOf<F> run(Endpoint &endpoint, const typename F::SocketAddress &destination,
                            std::span<const uint8_t> payload, const IP_OPTION_INFORMATION *options,
                            uint32_t timeoutMs)
    {
        ExchangedOf<F> done;
        // Linux sends no TTL or hop limit of 0; -1 asks for the system default.
        const int ttl = options ? options->Ttl : -1;
        if (ttl == 0 || !F::applyOptions(endpoint, ttl, options))
            return finish(endpoint, done, IP_BAD_OPTION);

        const typename F::SocketAddress to = F::target(destination);
        typename F::Expected expected;
        expected.id = endpoint.id;
        expected.sequence = ++endpoint.sequence;
        expected.destination = F::address(to);
        expected.anySender = F::anySender(to);
        expected.payload = payload;
        endpoint.request.resize(icmp::kHeaderSize + payload.size());
        F::build(expected, endpoint.request);

        Clock::time_point sent = Clock::now();
        const Clock::time_point deadline = sent + std::chrono::milliseconds(timeoutMs);
        const uint32_t sendStatus = send(endpoint, to, deadline, sent);
        if (sendStatus != IP_SUCCESS)
            return finish(endpoint, done, sendStatus);
        done.result = wait(endpoint, expected, deadline);
        const typename F::Outcome &outcome = done.result.outcome;
        if (outcome.verdict == icmp::Verdict::NotOurs)
            return finish(endpoint, done, IP_REQ_TIMED_OUT);
        done.roundTripMs =
            uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(done.result.at - sent).count());
        return finish(endpoint, done, outcome.verdict == icmp::Verdict::Error ? outcome.status : IP_SUCCESS);
    }

private:
    static ExchangedOf<F> &finish(Endpoint &endpoint, ExchangedOf<F> &done, uint32_t status)
    {
        done.status = status;
        endpoint.mayHoldStale = status != IP_SUCCESS;
        return done;
    }

    struct Dropped {
        bool icmp = false;  // an ICMP error, or a pending socket error
        bool local = false; // a local report of a send that failed by itself
    };

    // Empties the error queue and the pending socket error, which before a send can
    // only be about earlier requests. A queue that a flood refills is left at the
    // deadline, or after about as many entries as it can hold.
    static Dropped dropStaleErrors(Endpoint &endpoint, Clock::time_point deadline)
    {
        Dropped dropped;
        char byte;
        alignas(cmsghdr) char control[256];
        for (int entries = 0; entries < 1024 && (entries % 16 != 15 || Clock::now() < deadline); ++entries) {
            iovec iov{&byte, 1};
            msghdr message = messageHeader<sockaddr>(iov, nullptr, control);
            if (::recvmsg(endpoint.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
                break;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == F::kLevel && c->cmsg_type == F::kRecvErr
                    && c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
                    sock_extended_err error;
                    std::memcpy(&error, CMSG_DATA(c), sizeof error);
                    (error.ee_origin == F::kErrorOrigin ? dropped.icmp : dropped.local) = true;
                }
            }
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(endpoint.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
            dropped.icmp = true;
        return dropped;
    }

    // Sends the request; sent is when the try that went out began (on entry: now).
    static uint32_t send(Endpoint &endpoint, const typename F::SocketAddress &to, Clock::time_point deadline,
                         Clock::time_point &sent)
    {
        bool again = false;
        // A ping socket keeps an error that came after its request's timeout pending,
        // and would fail this send with it.
        if (std::exchange(endpoint.mayHoldStale, false)) {
            (void)dropStaleErrors(endpoint, deadline);
            again = true;
        }
        // Waits a little longer each time, but never past the deadline; false once it is there.
        auto pause = std::chrono::microseconds(500);
        auto backOff = [&pause, deadline] {
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(50));
            return true;
        };
        bool retried = false;
        for (;; again = true) {
            if (again)
                sent = Clock::now();
            if (::sendto(endpoint.fd.get(), endpoint.request.data(), endpoint.request.size(), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to)
                >= 0)
                return IP_SUCCESS;
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // A full send buffer is temporary: wait for room until the deadline.
                pollfd pfd{endpoint.fd.get(), POLLOUT, 0};
                if (::poll(&pfd, 1, remainingMs(deadline)) <= 0 && Clock::now() >= deadline)
                    return IP_NO_RESOURCES;
                continue;
            }
            if (error == ENOBUFS || error == ENOMEM) {
                // A full device queue passes as well: back off and try again while the
                // timeout lasts, as iputils does.
                if (!backOff())
                    return IP_NO_RESOURCES;
                continue;
            }
            if (!opsOf<F>(endpoint).errorsFailSends)
                return F::sendStatus(error);
            // An ICMP error that arrived since (a late one of an earlier request, or one
            // about another program's request with our identifier) fails a send as
            // well, even when its queue had no room for it: drop it and send again.
            const Dropped dropped = dropStaleErrors(endpoint, deadline);
            if (isOwnSendFailure<F>(endpoint, error, to, dropped.local))
                return F::sendStatus(error);
            // Once at once; after that a flood of such errors is waited out, not spun on.
            if (!std::exchange(retried, true) || backOff())
                continue;
            return IP_REQ_TIMED_OUT; // whatever came back in time was not about ours
        }
    }

    // One datagram from the receive queue into result; false when the queue is empty.
    static bool receiveOne(Endpoint &endpoint, const typename F::Expected &expected, Result<F> &result)
    {
        const SocketKindOps<F> &ops = opsOf<F>(endpoint);
        Datagram<F> datagram;
        const ssize_t length = ops.read(endpoint.fd.get(), endpoint.received, datagram);
        if (length < 0)
            return false;
        result.outcome = {};
        if (datagram.truncated)
            return true;
        const std::span<const uint8_t> bytes(endpoint.received.data(), size_t(length));
        const typename F::Outcome outcome = ops.judge(bytes, datagram.from, expected);
        if (outcome.verdict != icmp::Verdict::NotOurs) {
            result.outcome = outcome;
            if constexpr (requires { outcome.hasIpHeader; })
                result.ttl = outcome.hasIpHeader ? outcome.ttl : datagram.ttl;
            else
                result.ttl = datagram.ttl;
        }
        return true;
    }

    // One entry of the error queue into result; false when the queue is empty.
    static bool receiveQueuedError(Endpoint &endpoint, const typename F::Expected &expected, Result<F> &result)
    {
        typename F::SocketAddress destination{}; // where the request the error is about went
        alignas(cmsghdr) char control[256];
        iovec iov{endpoint.received.data(), endpoint.received.size()};
        msghdr message = messageHeader(iov, &destination, control);
        const ssize_t length = ::recvmsg(endpoint.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0)
            return false;
        result.outcome = {};
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != F::kLevel || c->cmsg_type != F::kRecvErr
                || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            // Local errors were already reported by sendto; only ICMP from the network counts.
            if (error.ee_origin != F::kErrorOrigin)
                continue;
            typename F::SocketAddress offender{};
            bool known = false;
            if (c->cmsg_len >= CMSG_LEN(sizeof error + sizeof offender)) {
                std::memcpy(&offender, CMSG_DATA(c) + sizeof error, sizeof offender);
                known = reinterpret_cast<const sockaddr &>(offender).sa_family == F::kDomain;
            }
            result.outcome = F::parseQueued(error, known ? &offender : nullptr, destination,
                                            std::span<const uint8_t>(endpoint.received.data(), size_t(length)),
                                            expected);
        }
        if (result.outcome.verdict != icmp::Verdict::NotOurs)
            result.ttl = receivedTtl<F>(message); // the error's own TTL, as the kernel saw it arrive
        return true;
    }

    static Result<F> wait(Endpoint &endpoint, const typename F::Expected &expected, Clock::time_point deadline)
    {
        Result<F> result;
        bool errorQueued = false;
        for (;;) {
            // Read before polling: on loopback the reply is often queued before sendto
            // returns. The deadline bounds every pass, so no flood of packets that are
            // not ours can stretch the wait.
            while (receiveOne(endpoint, expected, result)) {
                if (result.outcome.verdict != icmp::Verdict::NotOurs) {
                    result.at = Clock::now();
                    return result;
                }
                if (Clock::now() >= deadline)
                    return {};
            }
            while (errorQueued && receiveQueuedError(endpoint, expected, result)) {
                if (result.outcome.verdict != icmp::Verdict::NotOurs) {
                    result.at = Clock::now();
                    return result;
                }
                if (Clock::now() >= deadline)
                    return {};
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return {};
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
            const timespec wait{time_t(left / 1000000000), long(left % 1000000000)};
            pollfd pfd{endpoint.fd.get(), POLLIN, 0};
            if (::ppoll(&pfd, 1, &wait, nullptr) < 0 && errno != EINTR)
                return {};
            errorQueued = pfd.revents & POLLERR;
        }
    }
};

template <class F>
std::unique_ptr<Endpoint> openOf(EchoSocketKind kind)
{
    // The kernel refuses ping sockets (EACCES) to groups outside
    // net.ipv4.ping_group_range, for both families; a raw socket then needs CAP_NET_RAW.
    for (const SocketKindOps<F> *candidate : {&kPingSocket<F>, &kRawSocket<F>}) {
        if (kind != EchoSocketKind::Automatic && kind != candidate->kind)
            continue;
        if (std::unique_ptr<Endpoint> endpoint = candidate->open()) {
            endpoint->family = F::kDomain;
            endpoint->kind = candidate->kind;
            return endpoint;
        }
    }
    return nullptr;
}

} // namespace

std::unique_ptr<Endpoint> open(int family, EchoSocketKind kind)
{
    return family == AF_INET6 ? openOf<Inet6>(kind) : openOf<Inet4>(kind);
}

Exchanged<icmp::Outcome> exchange(Endpoint &endpoint, uint32_t destination, std::span<const uint8_t> payload,
                                  const IP_OPTION_INFORMATION *options, uint32_t timeoutMs)
{
    return Exchange<Inet4>::run(endpoint, Inet4::socketAddress(destination), payload, options, timeoutMs);
}

Exchanged<icmp6::Outcome> exchange(Endpoint &endpoint, const sockaddr_in6 &destination,
                                   std::span<const uint8_t> payload, const IP_OPTION_INFORMATION *options,
                                   uint32_t timeoutMs)
{
    return Exchange<Inet6>::run(endpoint, Inet6::socketAddress(destination), payload, options, timeoutMs);
}

} // namespace platform::echosocket
