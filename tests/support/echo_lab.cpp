/*
 * Runs a network lab made of namespaces through a shell script, and produces ICMP traffic in it
 * that nearly matches a request but is not its answer. A Lab brings the namespaces up and down,
 * and InClient moves the calling thread into the client's. Mimic opens its sockets there, then its
 * thread captures outgoing echo requests, parses them and builds near misses from them. Depending
 * on the mode, it hands these to two flooding threads through a locked buffer or sends them
 * itself, once per request.
 */
#include "echo_lab.h"

#include "network/icmppacket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// POSIX leaves this declaration to the program; run() hands it on so that the child gets the same
// environment.
extern char **environ;

namespace echolab {

// The arguments are taken by value because posix_spawnp() wants pointers to writable characters.
// Both output streams share one pipe, which is read to its end before the child is waited for.
bool run(std::vector<std::string> args, std::string &output)
{
    output.clear();
    int pipeFds[2];
    // Close-on-exec drops the pipe's own descriptors in the child. The copies that dup2 makes as
    // stdout and stderr lack the flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // These pointers lead into the strings of args, which must stay unchanged until the spawn is
    // done.
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading, or read() would never see the end of
    // the output.
    close(pipeFds[1]);
    char buffer[512];
    for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained; the other way round, a child with more output than
    // the pipe holds would block forever. Death by a signal counts as failure, like a nonzero exit
    // status.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Text that is not an address gives INADDR_NONE, which is all ones.
uint32_t address(const char *dotted)
{
    return inet_addr(dotted);
}

std::unique_ptr<Lab> Lab::create(const std::string &script, std::string &whyNot)
{
    // The process id keeps the namespaces of test processes running side by side apart.
    const std::string name = "lintaro-echo-" + std::to_string(getpid());
    std::string errors;
    if (!run({"sh", script, "up", name}, errors)) {
        whyNot = "cannot build the namespace lab (needs root or CAP_SYS_ADMIN and iproute2): " + errors;
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Lab>(new Lab(script, name));
}

Lab::~Lab()
{
    std::string output;
    (void)run({"sh", script_, "down", name_}, output);
}

Lab::InClient::InClient(const Lab &lab)
{
    // A network namespace belongs to a thread, and /proc/self would name that of the main thread
    // instead.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int client = open(("/run/netns/" + lab.namespaceName('c')).c_str(), O_RDONLY | O_CLOEXEC);
    // Home must be open before the move, or there would be no way back. The client descriptor is
    // needed just for the switch itself.
    entered_ = home_ >= 0 && client >= 0 && setns(client, CLONE_NEWNET) == 0;
    if (client >= 0)
        close(client);
}

Lab::InClient::~InClient()
{
    // setns() moves the calling thread, so the object must be destroyed on the thread that created
    // it.
    if (entered_)
        (void)setns(home_, CLONE_NEWNET);
    if (home_ >= 0)
        close(home_);
}

// Puts the namespace command in front: for 'r', {"ip", "link"} becomes ip netns exec <name>-r ip
// link.
bool Lab::runIn(char which, std::vector<std::string> args, std::string &output) const
{
    args.insert(args.begin(), {"ip", "netns", "exec", namespaceName(which)});
    return run(std::move(args), output);
}

bool labRequired()
{
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

bool canOpenRawSocket()
{
    // Opening one is the test itself, since the answer depends on the thread's privileges in its
    // current namespace.
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace echolab

namespace echolab {
namespace {

using Bytes = std::vector<uint8_t>;
// Starts the data of the mimic's own requests, by which parseRequest() skips them. The array
// counts its terminator, hence sizeof kMark - 1, or 5 bytes, wherever it is used.
constexpr char kMark[] = "MIMIC";

// An echo request seen leaving the client.
struct Seen {
    // The address stays in network byte order as copied from the packet, while identifier and
    // sequence are in host order.
    uint32_t to = 0;
    uint16_t id = 0, sequence = 0;
    Bytes data;
};

// Borrows the request builder for the layout and then sets the type. The checksum covers the type
// byte, so it is computed again, with its own field zeroed first.
Bytes echoMessage(uint8_t type, uint16_t id, uint16_t sequence, const Bytes &data)
{
    Bytes out(platform::icmp::kHeaderSize + data.size());
    platform::icmp::BuildEchoRequest(id, sequence, data, out);
    out[0] = type;
    out[2] = out[3] = 0;
    const uint16_t sum = platform::icmp::Checksum(out);
    out[2] = uint8_t(sum >> 8);
    out[3] = uint8_t(sum);
    return out;
}

// Writes a 20-byte header without options: 0x45 is version 4 and five 32-bit words. The length is
// big-endian, so a body of 300 bytes gives 320, stored as 1 and 64. Both addresses must already be
// in network byte order.
Bytes ipPacket(uint32_t from, uint32_t to, const Bytes &body, uint8_t ttl = 64)
{
    Bytes out(20 + body.size());
    out[0] = 0x45;
    out[2] = uint8_t(out.size() >> 8);
    out[3] = uint8_t(out.size());
    out[8] = ttl;
    out[9] = IPPROTO_ICMP;
    std::memcpy(&out[12], &from, 4);
    std::memcpy(&out[16], &to, 4);
    std::copy(body.begin(), body.end(), out.begin() + 20);
    // The IP checksum covers the header alone and is taken while its field is still zero.
    const uint16_t sum = platform::icmp::Checksum({out.data(), 20});
    out[10] = uint8_t(sum >> 8);
    out[11] = uint8_t(sum);
    return out;
}

// An ICMP error carries the start of the packet it complains about behind its header; the receiver
// finds the request it belongs to by that quote.
Bytes errorMessage(uint8_t type, uint8_t code, const Bytes &quoted)
{
    Bytes out(platform::icmp::kHeaderSize + quoted.size(), 0);
    out[0] = type;
    out[1] = code;
    std::copy(quoted.begin(), quoted.end(), out.begin() + platform::icmp::kHeaderSize);
    const uint16_t sum = platform::icmp::Checksum(out);
    out[2] = uint8_t(sum >> 8);
    out[3] = uint8_t(sum);
    return out;
}

// Never shorter than the mark: a size of 8 gives "MIMIC...", a size of 2 still gives "MIMIC".
Bytes otherData(size_t size)
{
    Bytes data(std::max<size_t>(size, sizeof kMark - 1), '.');
    std::memcpy(data.data(), kMark, sizeof kMark - 1);
    return data;
}

// An echo request of ours in an IP packet from the packet socket, not one the mimic made.
bool parseRequest(const uint8_t *packet, size_t length, Seen &seen)
{
    // 28 bytes are the shortest IPv4 header, 20, plus an ICMP echo header, 8.
    if (length < 28 || packet[0] >> 4 != 4 || packet[9] != IPPROTO_ICMP)
        return false;
    // The low half of the first byte counts 32-bit words, so 0x45 gives 20 bytes. The data ends at
    // the stated length or at the captured one, whichever is smaller.
    const size_t header = size_t(packet[0] & 0x0F) * 4;
    const size_t total = std::min<size_t>(length, size_t(packet[2] << 8 | packet[3]));
    if (header < 20 || total < header + 8 || packet[header] != ICMP_ECHO)
        return false;
    const uint8_t *icmp = packet + header;
    seen.data.assign(icmp + 8, packet + total);
    // Data shorter than the mark cannot be the mimic's, as otherData() pads it.
    if (seen.data.size() >= sizeof kMark - 1 && std::memcmp(seen.data.data(), kMark, sizeof kMark - 1) == 0)
        return false;
    std::memcpy(&seen.to, packet + 16, 4);
    seen.id = uint16_t(icmp[4] << 8 | icmp[5]);
    seen.sequence = uint16_t(icmp[6] << 8 | icmp[7]);
    return true;
}

} // namespace

// A step that fails leaves its reason in whyNot_ and returns with ready_ false and no thread
// started.
Mimic::Mimic(const Lab &lab, Mode mode) : lab_(lab), mode_(mode)
{
    Lab::InClient inside(lab_);
    if (!inside.entered()) {
        whyNot_ = "cannot enter the client namespace";
        return;
    }
    // Only a tap on every protocol sees the packets a link sends.
    sniffer_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    // The name is looked up in the current namespace. Index 0 means it was not found, and binding
    // to 0 would listen on every interface.
    link.sll_ifindex = int(if_nametoindex("c0"));
    if (sniffer_ < 0 || link.sll_ifindex == 0 || bind(sniffer_, reinterpret_cast<sockaddr *>(&link), sizeof link) != 0) {
        whyNot_ = std::string("no packet socket on the client's link: ") + std::strerror(errno);
        return;
    }
    // The flood writes whole IP packets, so its replies can come from the target itself.
    const bool flood = mode_ != Mode::ForeignErrors;
    // IPPROTO_RAW expects the caller's own IP header; with IPPROTO_ICMP the kernel writes it,
    // using the TTL that run() sets before each shot.
    sender_ = flood ? socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)
                    : socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sender_ < 0) {
        whyNot_ = std::string("no raw socket: ") + std::strerror(errno);
        return;
    }
    ready_ = true;
    // Started while inside still exists, so the new thread inherits the client namespace.
    threads_.emplace_back([this] { run(); });
}

// The threads use both sockets, so they are joined before the sockets are closed. This also works
// after a failed constructor, with no threads and descriptors still at -1.
Mimic::~Mimic()
{
    stop_ = true;
    for (std::thread &t : threads_)
        t.join();
    if (sniffer_ >= 0)
        close(sniffer_);
    if (sender_ >= 0)
        close(sender_);
}

void Mimic::run()
{
    const uint32_t client = address(kClient);
    const uint32_t router = address(kRouter);
    const uint32_t target = mode_ == Mode::Decoy ? router : client;
    std::vector<Bytes> burst; // the flood's packets for the newest request
    std::mutex burstLock;
    std::vector<std::thread> flooders;
    // Counts only the sends the kernel accepted. The counter is atomic because both flooders add
    // to it.
    auto send = [this](const Bytes &packet, uint32_t to) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = to;
        if (sendto(sender_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&target), sizeof target) >= 0)
            ++sent_;
    };
    if (mode_ != Mode::ForeignErrors) {
        // Two senders, so the flood outruns one reader.
        for (int i = 0; i < 2; ++i) {
            flooders.emplace_back([&, send] {
                std::vector<Bytes> packets;
                while (!stop_) {
                    {
                        // Copies under the lock and sends outside it, so the capturing loop can
                        // replace the burst without waiting for the flood.
                        std::lock_guard guard(burstLock);
                        packets = burst;
                    }
                    if (packets.empty()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    // With four packets in a burst, up to 256 go out before the flooder looks for
                    // a newer one.
                    for (int round = 0; round < 64 && !stop_; ++round)
                        for (const Bytes &packet : packets)
                            send(packet, target);
                }
            });
        }
    }
    uint8_t buffer[2048];
    // Empty until the first request. After that, each request takes the place of the older one,
    // which is handed out as the earlier request. For a first request with sequence 0, the made-up
    // earlier number wraps to 65535.
    std::optional<Seen> previous;
    while (!stop_) {
        pollfd pfd{sniffer_, POLLIN, 0};
        // The 10 ms limit lets the loop notice stop_ even when no packet comes.
        if (poll(&pfd, 1, 10) <= 0)
            continue;
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        // The socket is of type SOCK_DGRAM, so the link header is already stripped and the buffer
        // begins with the IP header.
        const ssize_t length = recvfrom(sniffer_, buffer, sizeof buffer, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&from), &fromLength);
        Seen seen;
        // The tap also delivers incoming packets and other protocols; only IPv4 leaving the client
        // counts.
        if (length <= 0 || from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP)
            || !parseRequest(buffer, size_t(length), seen))
            continue;
        ++seen_;
        const Bytes other = otherData(seen.data.size());
        // Like a late reply: the identifier, sequence and data of the request before this
        // (before the first, a sequence number before it), from this one's target. Only a
        // sequence number that moves on tells it from the answer.
        const Seen earlier = std::exchange(previous, seen).value_or(
            Seen{seen.to, seen.id, uint16_t(seen.sequence - 1), seen.data});
        if (mode_ != Mode::ForeignErrors) {
            const Bytes quotedElsewhere =
                ipPacket(client, address(kUnreachable), echoMessage(ICMP_ECHO, seen.id, seen.sequence, seen.data), 1);
            const Bytes quotedOtherData =
                ipPacket(client, seen.to, echoMessage(ICMP_ECHO, seen.id, seen.sequence, other), 1);
            // Two replies that claim to come from the target, one with the earlier sequence and
            // data and one with other data, then two errors from the router. The first error
            // quotes the wrong destination, the second the right one with other data.
            std::vector<Bytes> next{
                ipPacket(seen.to, target, echoMessage(ICMP_ECHOREPLY, earlier.id, earlier.sequence, earlier.data)),
                ipPacket(seen.to, target, echoMessage(ICMP_ECHOREPLY, seen.id, seen.sequence, other)),
                ipPacket(router, target, errorMessage(ICMP_DEST_UNREACH, 1, quotedElsewhere)),
                ipPacket(router, target, errorMessage(ICMP_TIME_EXCEEDED, 0, quotedOtherData)),
            };
            std::lock_guard guard(burstLock);
            burst = std::move(next);
            continue;
        }
        // Requests that the network answers with errors: our identifier and sequence,
        // sent elsewhere or carrying other data.
        const Bytes request = echoMessage(ICMP_ECHO, seen.id, seen.sequence, other);
        // The second shot needs a destination other than the request's own, so a request to the
        // far host sends it to the silent host instead.
        const std::pair<uint32_t, int> shots[] = {
            {address(kUnreachable), 64},
            {address(kFarHost) == seen.to ? address(kSilentHost) : address(kFarHost), 1},
            {seen.to, 1},
        };
        // The TTL is a setting of the socket, not of a packet. In this mode just this thread
        // sends, so nothing can change it between the two calls.
        for (const auto &[to, ttl] : shots) {
            (void)setsockopt(sender_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
            send(request, to);
        }
    }
    // The flooders hold references to burst and burstLock, which live on this stack frame.
    for (std::thread &t : flooders)
        t.join();
}

} // namespace echolab
