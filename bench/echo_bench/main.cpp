// Echo cost on loopback: TICMP::SendEcho against a minimal loop on the same kind of
// socket and against iputils ping, then how far a timeout overshoots on a silent host.
// Usage: echo_bench [N]   (run as root inside `unshare --net`, loopback up)
#include "echo/icmp.h"
#include "echo_lab.h"
#include "platform/icmppacket.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSize = 56;

struct Stats {
    double median = 0, p99 = 0;
};

Stats summarize(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return {};
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The least a program can do per echo on this socket kind: send, read until ours.
class ReferenceLoop {
public:
    explicit ReferenceLoop(platform::EchoSocketKind kind) : raw_(kind == platform::EchoSocketKind::Raw)
    {
        fd_ = socket(AF_INET, (raw_ ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMP);
        icmp_filter repliesOnly{~(1u << ICMP_ECHOREPLY)};
        if (raw_ && fd_ >= 0)
            (void)setsockopt(fd_, SOL_RAW, ICMP_FILTER, &repliesOnly, sizeof repliesOnly);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (!raw_ && fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) == 0)
            id_ = ntohs(local.sin_port);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~ReferenceLoop()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    [[nodiscard]] bool ok() const { return fd_ >= 0; }

    bool echo()
    {
        uint8_t packet[8 + kSize];
        std::vector<uint8_t> payload(kSize, ' ');
        platform::icmp::BuildEchoRequest(id_, ++sequence_, payload, packet);
        if (sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to_), sizeof to_) < 0)
            return false;
        uint8_t in[256];
        for (;;) {
            ssize_t length = recv(fd_, in, sizeof in, MSG_DONTWAIT);
            if (length < 0) {
                pollfd pfd{fd_, POLLIN, 0};
                if (poll(&pfd, 1, 1000) <= 0)
                    return false;
                continue;
            }
            const size_t at = raw_ ? size_t(in[0] & 0x0F) * 4 : 0;
            if (length >= ssize_t(at + 8) && in[at] == platform::icmp::kEchoReply
                && (in[at + 6] << 8 | in[at + 7]) == sequence_)
                return true;
        }
    }

private:
    bool raw_;
    int fd_ = -1;
    uint16_t id_ = 0x4c54;
    uint16_t sequence_ = 0;
    sockaddr_in to_{};
};

// iputils ping: wall time per echo (it reports no per-echo figures with -q).
bool runIputils(int count, double &perEchoMicros, std::string &summary)
{
    std::string text;
    const auto start = Clock::now();
    const bool ok = echolab::run({"ping", "-q", "-n", "-c", std::to_string(count), "-i", "0", "127.0.0.1"}, text);
    perEchoMicros = since(start) / count;
    const auto rtt = text.find("rtt ");
    summary = rtt == std::string::npos ? text.substr(0, text.find('\n')) : text.substr(rtt, text.find('\n', rtt) - rtt);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const platform::HANDLE probe = platform::echoService().IcmpCreateFile();
    if (probe == platform::INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "no ICMP socket: open net.ipv4.ping_group_range or run with CAP_NET_RAW\n");
        return 1;
    }
    const platform::EchoSocketKind kind = platform::echoSocketKindOf(probe);
    (void)platform::echoService().IcmpCloseHandle(probe);
    std::printf("socket kind: %s, %d echoes of %d bytes to 127.0.0.1\n",
                kind == platform::EchoSocketKind::Ping ? "ping socket" : "raw socket", count, kSize);

    TICMP icmp;
    icmp.SetAddress("127.0.0.1");
    icmp.Size = kSize;
    icmp.Timeout = 1000;
    ReferenceLoop reference(kind);
    if (!reference.ok()) {
        std::fprintf(stderr, "cannot open the reference socket\n");
        return 1;
    }
    for (int i = 0; i < 100; ++i) // warm caches and routes
        (void)icmp.SendEcho(), (void)reference.echo();

    // Alternate in blocks so both see the same machine load.
    std::vector<double> ticmp, loop;
    int lost = 0;
    constexpr int kBlock = 100;
    for (int done = 0; done < count; done += kBlock) {
        const int n = std::min(kBlock, count - done);
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            lost += icmp.SendEcho() != 1;
            ticmp.push_back(since(start));
        }
        for (int i = 0; i < n; ++i) {
            const auto start = Clock::now();
            lost += !reference.echo();
            loop.push_back(since(start));
        }
    }
    const Stats a = summarize(ticmp), b = summarize(loop);
    std::printf("TICMP::SendEcho   median %.1f us  p99 %.1f us\n", a.median, a.p99);
    std::printf("reference loop    median %.1f us  p99 %.1f us\n", b.median, b.p99);
    if (lost)
        std::printf("lost echoes: %d\n", lost);

    double perEcho = 0;
    std::string summary;
    if (runIputils(count, perEcho, summary))
        std::printf("iputils ping      %.1f us per echo (wall, -q gives no per-echo figures); %s\n", perEcho,
                    summary.c_str());
    else
        std::printf("iputils ping      not run: %s\n", summary.empty() ? "not installed" : summary.c_str());

    std::string whyNot;
    if (auto lab = echolab::Lab::create(ECHO_LAB_SCRIPT, whyNot)) {
        echolab::Lab::InClient inside(*lab);
        if (inside.entered()) {
            TICMP silent;
            silent.SetAddress(echolab::kSilentHost);
            silent.Timeout = 100;
            std::vector<double> overshoot;
            for (int i = 0; i < 50; ++i) {
                const auto start = Clock::now();
                (void)silent.SendEcho();
                overshoot.push_back(since(start) / 1000.0 - silent.Timeout);
            }
            std::sort(overshoot.begin(), overshoot.end());
            std::printf("timeout overshoot p99 ms: %.3f\n", overshoot[overshoot.size() * 99 / 100]);
        } else {
            std::printf("timeout run skipped: cannot enter the lab\n");
        }
    } else {
        std::printf("timeout run skipped: %s\n", whyNot.c_str());
    }
    std::printf("echo overhead ratio: %.3f\n", a.median / b.median);
    return 0;
}
