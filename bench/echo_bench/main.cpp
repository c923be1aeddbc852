// Echo cost on loopback, to 127.0.0.1 and to ::1: TICMP::SendEcho against two minimal
// loops on the same kind of socket and family, and against iputils ping. One loop
// sends, polls, then receives; the other sends and receives before it polls, which is
// the client's own order, so the ratio against it is what the client adds to the same
// steps (its checks and records), not a distance from a floor. Then how far the timeout
// overshoots on a silent host, with and without a flood of packets that are not ours,
// on each socket kind.
// Usage: echo_bench [N]   (run as root inside `unshare --net`, loopback up)
#include "icmp.h"
#include "echo_lab.h"
#include "network/icmp6packet.h"
#include "network/icmppacket.h"
#include "stats.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::EchoSocketKind;
constexpr int kSize = 56;

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

using bench::percentile;

const char *kindName(EchoSocketKind kind)
{
    return kind == EchoSocketKind::Ping ? "ping socket" : "raw socket";
}

// The least a program does per echo on this socket kind and family: send, then read
// until its own reply. A raw socket gets the same kernel filter as the client's, so
// each side sees its own replies only. Where the sender and the reply's TTL or hop
// limit come beside the datagram (ping sockets, raw ICMPv6), a client must read both
// (recvmsg, IP_RECVTTL or IPV6_RECVHOPLIMIT) as TICMP does.
class ReferenceLoop {
public:
    ReferenceLoop(EchoSocketKind kind, int family, bool receiveFirst)
        : raw_(kind == EchoSocketKind::Raw), v6_(family == AF_INET6), receiveFirst_(receiveFirst)
    {
        const int protocol = v6_ ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
        fd_ = socket(family, (raw_ ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, protocol);
        if (fd_ < 0)
            return;
        const int on = 1;
        if (raw_) {
            id_ = uint16_t(std::random_device{}());
            sock_filter code[] = {
                v6_ ? sock_filter BPF_STMT(BPF_LDX | BPF_IMM, 0) : sock_filter BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
                BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id_, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
                BPF_STMT(BPF_RET | BPF_K, 0),
            };
            const sock_fprog program{uint16_t(std::size(code)), code};
            if (v6_) {
                icmp6_filter repliesOnly;
                ICMP6_FILTER_SETBLOCKALL(&repliesOnly);
                ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &repliesOnly);
                ok_ = setsockopt(fd_, IPPROTO_ICMPV6, ICMP6_FILTER, &repliesOnly, sizeof repliesOnly) == 0
                      && setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0;
            } else {
                icmp_filter repliesOnly{~(1u << ICMP_ECHOREPLY)};
                ok_ = setsockopt(fd_, SOL_RAW, ICMP_FILTER, &repliesOnly, sizeof repliesOnly) == 0;
            }
            ok_ = ok_ && setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
        } else {
            sockaddr_storage local{};
            local.ss_family = sa_family_t(family);
            socklen_t length = v6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&local), length) == 0
                  && getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) == 0
                  && (v6_ ? setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on)
                          : setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on))
                         == 0;
            id_ = ntohs(reinterpret_cast<sockaddr_in &>(local).sin_port); // the same place in both
        }
        if (v6_) {
            auto &to = reinterpret_cast<sockaddr_in6 &>(to_);
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            toLength_ = sizeof to;
        } else {
            auto &to = reinterpret_cast<sockaddr_in &>(to_);
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            toLength_ = sizeof to;
        }
    }
    ~ReferenceLoop()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    [[nodiscard]] bool ok() const { return ok_; }

    bool echo()
    {
        if (v6_)
            platform::icmp6::BuildEchoRequest(id_, ++sequence_, payload_, packet_);
        else
            platform::icmp::BuildEchoRequest(id_, ++sequence_, payload_, packet_);
        if (sendto(fd_, packet_, sizeof packet_, 0, reinterpret_cast<sockaddr *>(&to_), toLength_) < 0)
            return false;
        // Only a raw IPv4 packet says everything in its header.
        const bool plain = raw_ && !v6_;
        for (bool poll_ = !receiveFirst_;; poll_ = true) {
            if (poll_) {
                pollfd pfd{fd_, POLLIN, 0};
                if (poll(&pfd, 1, 1000) <= 0)
                    return false;
            }
            const ssize_t length = plain ? recv(fd_, in_, sizeof in_, MSG_DONTWAIT) : receiveWithTtl();
            if (length < 0 || (!plain && !fromTarget()))
                continue;
            const size_t at = plain ? size_t(in_[0] & 0x0F) * 4 : 0;
            const uint8_t reply = v6_ ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
            if (length >= ssize_t(at + 8) && in_[at] == reply && (in_[at + 4] << 8 | in_[at + 5]) == id_
                && (in_[at + 6] << 8 | in_[at + 7]) == sequence_)
                return true;
        }
    }

    int ttl = 0; // of the last reply read with recvmsg

private:
    bool fromTarget() const
    {
        if (!v6_)
            return reinterpret_cast<const sockaddr_in &>(from_).sin_addr.s_addr
                   == reinterpret_cast<const sockaddr_in &>(to_).sin_addr.s_addr;
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(from_).sin6_addr, &in6addr_loopback, 16) == 0;
    }

    ssize_t receiveWithTtl()
    {
        alignas(cmsghdr) char control[64];
        iovec iov{in_, sizeof in_};
        msghdr message{};
        message.msg_name = &from_;
        message.msg_namelen = sizeof from_;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(fd_, &message, MSG_DONTWAIT);
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); length >= 0 && c; c = CMSG_NXTHDR(&message, c))
            if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                || (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        return length;
    }

    bool raw_;
    bool v6_;
    bool receiveFirst_;
    bool ok_ = false;
    int fd_ = -1;
    uint16_t id_ = 0;
    uint16_t sequence_ = 0;
    sockaddr_storage to_{};
    socklen_t toLength_ = 0;
    sockaddr_storage from_{};
    std::vector<uint8_t> payload_ = std::vector<uint8_t>(kSize, ' ');
    uint8_t packet_[8 + kSize];
    uint8_t in_[256];
};

struct Medians {
    double client = 0, pollFirst = 0, receiveFirst = 0;
};

// TICMP and both loops to one loopback address, taking turns in blocks so all three see
// the same machine load; false when a socket could not be opened.
bool measure(const char *target, int family, EchoSocketKind kind, int count, Medians &medians)
{
    TICMP icmp;
    icmp.SetAddress(target);
    icmp.Size = kSize;
    icmp.Timeout = 1000;
    ReferenceLoop pollFirst(kind, family, false), receiveFirst(kind, family, true);
    if (!pollFirst.ok() || !receiveFirst.ok()) {
        std::fprintf(stderr, "cannot open the reference sockets for %s\n", target);
        return false;
    }
    for (int i = 0; i < 200; ++i) // warm caches and routes
        (void)icmp.SendEcho(), (void)pollFirst.echo(), (void)receiveFirst.echo();

    std::vector<double> client, polledFirst, receivedFirst;
    int lost = 0;
    constexpr int kBlock = 100;
    for (int done = 0; done < count; done += kBlock) {
        const int n = std::min(kBlock, count - done);
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            lost += icmp.SendEcho() != 1;
            client.push_back(since(start));
        }
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            lost += !pollFirst.echo();
            polledFirst.push_back(since(start));
        }
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            lost += !receiveFirst.echo();
            receivedFirst.push_back(since(start));
        }
    }
    medians = {percentile(client, 0.5), percentile(polledFirst, 0.5), percentile(receivedFirst, 0.5)};
    std::printf("%-9s TICMP::SendEcho             median %.2f us  p99 %.2f us\n", target, medians.client,
                percentile(client, 0.99));
    std::printf("%-9s send, poll, receive         median %.2f us  p99 %.2f us\n", target, medians.pollFirst,
                percentile(polledFirst, 0.99));
    std::printf("%-9s send, receive first, poll   median %.2f us  p99 %.2f us  (the client's own order)\n", target,
                medians.receiveFirst, percentile(receivedFirst, 0.99));
    if (lost)
        std::printf("%-9s lost echoes: %d\n", target, lost);
    return true;
}

// Wall time of one iputils run of count echoes, the fastest of three.
double iputilsRunMicros(int count, std::string &summary)
{
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        std::string text;
        const auto start = Clock::now();
        if (!echolab::run({"ping", "-q", "-n", "-c", std::to_string(count), "-i", "0", "127.0.0.1"}, text)) {
            summary = text.empty() ? "not installed" : text.substr(0, text.find('\n'));
            return -1;
        }
        const double took = since(start);
        best = best < 0 ? took : std::min(best, took);
        const auto rtt = text.find("rtt ");
        if (rtt != std::string::npos)
            summary = text.substr(rtt, text.find('\n', rtt) - rtt);
    }
    return best;
}

// Overshoot of a 10 ms timeout on the silent host, in ms: the 99th percentile of 200,
// with the mimic in the given mode (none: a quiet machine).
double overshootP99(const echolab::Lab &lab, EchoSocketKind kind, const echolab::Mimic::Mode *mode, uint64_t &sent)
{
    echolab::Lab::InClient inside(lab);
    if (!inside.entered())
        return -1;
    platform::setEchoSocketKind(kind);
    TICMP silent;
    platform::setEchoSocketKind(EchoSocketKind::Automatic);
    silent.SetAddress(echolab::kSilentHost);
    silent.Timeout = 10;
    std::unique_ptr<echolab::Mimic> mimic;
    if (mode) {
        mimic = std::make_unique<echolab::Mimic>(lab, *mode);
        if (!mimic->ready())
            return -1;
        (void)silent.SendEcho(); // the mimic learns our identifier
    }
    std::vector<double> overshoot;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        (void)silent.SendEcho();
        overshoot.push_back(since(start) / 1000.0 - silent.Timeout);
    }
    sent = mimic ? mimic->packetsSent() : 0;
    return percentile(overshoot, 0.99);
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const platform::HANDLE probe = platform::echoService().IcmpCreateFile();
    if (probe == platform::INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "no ICMP socket: open net.ipv4.ping_group_range or run with CAP_NET_RAW\n");
        return 1;
    }
    const EchoSocketKind kind = platform::echoSocketKindOf(probe);
    (void)platform::echoService().IcmpCloseHandle(probe);
    std::printf("socket kind: %s for TICMP and both loops, %d echoes of %d bytes to 127.0.0.1 and to ::1 each\n",
                kindName(kind), count, kSize);
    Medians v4, v6;
    if (!measure("127.0.0.1", AF_INET, kind, count, v4) || !measure("::1", AF_INET6, kind, count, v6))
        return 1;

    // Two whole runs, one echo and count + 1 echoes: the difference leaves start-up out.
    std::string summary;
    const double one = iputilsRunMicros(1, summary);
    const double many = one < 0 ? -1 : iputilsRunMicros(count + 1, summary);
    if (many >= 0)
        std::printf("iputils ping -i 0           %.2f us per echo (runs of %d and 1 echoes, wall time difference / %d); %s\n",
                    (many - one) / count, count + 1, count, summary.c_str());
    else
        std::printf("iputils ping                not run: %s\n", summary.c_str());

    std::string whyNot;
    if (auto lab = echolab::Lab::create(ECHO_LAB_SCRIPT, whyNot)) {
        // The decoy loads the machine as the flood does, but sends past the client: the
        // flood's excess over it is what packets that reach us but are not ours cost.
        const auto flood = echolab::Mimic::Mode::Flood, decoy = echolab::Mimic::Mode::Decoy;
        for (EchoSocketKind k : {EchoSocketKind::Ping, EchoSocketKind::Raw}) {
            uint64_t decoyed = 0, flooded = 0;
            const double quiet = overshootP99(*lab, k, nullptr, flooded);
            const double loaded = overshootP99(*lab, k, &decoy, decoyed);
            const double loud = overshootP99(*lab, k, &flood, flooded);
            if (quiet < 0 || loaded < 0 || loud < 0) {
                std::printf("timeout overshoot, %s: not measured\n", kindName(k));
                continue;
            }
            std::printf("timeout overshoot p99 ms, %s, 200 waits of 10 ms: %.3f quiet, %.3f beside a flood of %llu"
                        " packets past us, %.3f under a flood of %llu packets at us\n",
                        kindName(k), quiet, loaded, static_cast<unsigned long long>(decoyed), loud,
                        static_cast<unsigned long long>(flooded));
        }
    } else {
        std::printf("timeout runs skipped: %s\n", whyNot.c_str());
    }
    std::printf("echo ratio to send, poll, receive: %.3f\n", v4.client / v4.pollFirst);
    std::printf("echo ratio to send, receive first, poll (the client's own order): %.3f\n",
                v4.client / v4.receiveFirst);
    std::printf("echo6 ratio to send, poll, receive: %.3f\n", v6.client / v6.pollFirst);
    std::printf("echo6 ratio to send, receive first, poll (the client's own order): %.3f\n",
                v6.client / v6.receiveFirst);
    return 0;
}
