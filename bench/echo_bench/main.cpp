// Echo cost on loopback: TICMP::SendEcho against two minimal loops on the same kind of
// socket (send, poll, receive; and send, receive before polling) and against iputils
// ping; then how far the timeout overshoots on a silent host, with and without a flood
// of packets that are not ours, on each socket kind.
// Usage: echo_bench [N]   (run as root inside `unshare --net`, loopback up)
#include "echo/icmp.h"
#include "echo_lab.h"
#include "platform/icmppacket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/icmp.h>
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

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

const char *kindName(EchoSocketKind kind)
{
    return kind == EchoSocketKind::Ping ? "ping socket" : "raw socket";
}

// The least a program does per echo on this socket kind: send, then read until its own
// reply. A raw socket gets the same kernel filter as the client's, so each side sees
// its own replies only. On a ping socket the sender and the reply's TTL come beside
// the datagram, and a client must read both (recvmsg, IP_RECVTTL) as TICMP does.
class ReferenceLoop {
public:
    ReferenceLoop(EchoSocketKind kind, bool receiveFirst) : raw_(kind == EchoSocketKind::Raw), receiveFirst_(receiveFirst)
    {
        fd_ = socket(AF_INET, (raw_ ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ < 0)
            return;
        if (raw_) {
            id_ = uint16_t(std::random_device{}());
            icmp_filter repliesOnly{~(1u << ICMP_ECHOREPLY)};
            sock_filter code[] = {
                BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
                BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id_, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
                BPF_STMT(BPF_RET | BPF_K, 0),
            };
            const sock_fprog program{uint16_t(std::size(code)), code};
            ok_ = setsockopt(fd_, SOL_RAW, ICMP_FILTER, &repliesOnly, sizeof repliesOnly) == 0
                  && setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
        } else {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            socklen_t length = sizeof local;
            const int on = 1;
            ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0
                  && getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) == 0
                  && setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0;
            id_ = ntohs(local.sin_port);
        }
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~ReferenceLoop()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    [[nodiscard]] bool ok() const { return ok_; }

    bool echo()
    {
        platform::icmp::BuildEchoRequest(id_, ++sequence_, payload_, packet_);
        if (sendto(fd_, packet_, sizeof packet_, 0, reinterpret_cast<sockaddr *>(&to_), sizeof to_) < 0)
            return false;
        for (bool poll_ = !receiveFirst_;; poll_ = true) {
            if (poll_) {
                pollfd pfd{fd_, POLLIN, 0};
                if (poll(&pfd, 1, 1000) <= 0)
                    return false;
            }
            const ssize_t length = raw_ ? recv(fd_, in_, sizeof in_, MSG_DONTWAIT) : receiveWithTtl();
            if (length < 0 || (!raw_ && from_.sin_addr.s_addr != to_.sin_addr.s_addr))
                continue;
            const size_t at = raw_ ? size_t(in_[0] & 0x0F) * 4 : 0;
            if (length >= ssize_t(at + 8) && in_[at] == platform::icmp::kEchoReply
                && (in_[at + 4] << 8 | in_[at + 5]) == id_ && (in_[at + 6] << 8 | in_[at + 7]) == sequence_)
                return true;
        }
    }

    int ttl = 0; // of the last reply on a ping socket

private:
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
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        return length;
    }

    bool raw_;
    bool receiveFirst_;
    bool ok_ = false;
    int fd_ = -1;
    uint16_t id_ = 0;
    uint16_t sequence_ = 0;
    sockaddr_in to_{};
    sockaddr_in from_{};
    std::vector<uint8_t> payload_ = std::vector<uint8_t>(kSize, ' ');
    uint8_t packet_[8 + kSize];
    uint8_t in_[256];
};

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
    std::printf("socket kind: %s for TICMP and both loops, %d echoes of %d bytes to 127.0.0.1 each\n",
                kindName(kind), count, kSize);

    TICMP icmp;
    icmp.SetAddress("127.0.0.1");
    icmp.Size = kSize;
    icmp.Timeout = 1000;
    ReferenceLoop pollFirst(kind, false), receiveFirst(kind, true);
    if (!pollFirst.ok() || !receiveFirst.ok()) {
        std::fprintf(stderr, "cannot open the reference sockets\n");
        return 1;
    }
    for (int i = 0; i < 200; ++i) // warm caches and routes
        (void)icmp.SendEcho(), (void)pollFirst.echo(), (void)receiveFirst.echo();

    // Take turns in blocks so all three see the same machine load.
    std::vector<double> client, reference, floor;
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
            reference.push_back(since(start));
        }
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            lost += !receiveFirst.echo();
            floor.push_back(since(start));
        }
    }
    const double a = percentile(client, 0.5), b = percentile(reference, 0.5), c = percentile(floor, 0.5);
    std::printf("TICMP::SendEcho             median %.2f us  p99 %.2f us\n", a, percentile(client, 0.99));
    std::printf("send, poll, receive         median %.2f us  p99 %.2f us\n", b, percentile(reference, 0.99));
    std::printf("send, receive first, poll   median %.2f us  p99 %.2f us\n", c, percentile(floor, 0.99));
    if (lost)
        std::printf("lost echoes: %d\n", lost);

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
    std::printf("echo overhead ratio: %.3f\n", a / b);
    std::printf("echo floor ratio: %.3f\n", a / c);
    return 0;
}
