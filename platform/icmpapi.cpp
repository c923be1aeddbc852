#include "platform/icmpapi.h"

#include "platform/icmppacket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

thread_local uint32_t lastError = 0;
std::atomic<EchoSocketKind> forcedKind{EchoSocketKind::Automatic};

constexpr size_t kMaxPacket = 65536; // an IPv4 datagram never exceeds 65535 bytes

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

struct SocketKindOps;

// What the kernel says about a datagram besides its bytes.
struct Datagram {
    uint32_t from = 0; // the sender, where the socket reports it (network byte order)
    uint8_t ttl = 0;   // where the socket reports it (IP_RECVTTL)
    bool truncated = false;
};

// One open handle: its socket, identifier, sequence counter and the options last set.
struct Endpoint {
    UniqueFd fd;
    const SocketKindOps *ops = nullptr;
    uint16_t id = 0;
    uint16_t sequence = 0;
    int ttl = -2; // -2: not set yet; -1: the system default
    int tos = -1;
    int pmtu = -1;
    // The last request got no reply, so an error about it may still come in late.
    bool mayHoldStale = false;
    std::vector<uint8_t> request;
    std::vector<uint8_t> received = std::vector<uint8_t>(kMaxPacket);
    std::mutex busy; // one request at a time per handle
};

// What differs between the kinds of echo socket; the rest of the service is shared.
struct SocketKindOps {
    EchoSocketKind kind;
    std::unique_ptr<Endpoint> (*open)();
    // Reads one datagram from the receive queue without waiting; -1 when it is empty.
    ssize_t (*read)(int fd, std::span<uint8_t> buffer, Datagram &datagram);
    // Judges a datagram from the receive queue; from is the sender the socket reported.
    icmp::Outcome (*judge)(std::span<const uint8_t> bytes, uint32_t from, const icmp::Expected &expected);
    // ICMP errors (IP_RECVERR) leave a pending socket error, which fails the next send.
    bool errorsFailSends;
};

uint32_t win32ErrorFromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return IP_GENERAL_FAILURE;
    }
}

std::unique_ptr<Endpoint> openPingSocket()
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd.valid())
        return nullptr;
    // The kernel picks the identifier when the socket is bound; replies carry it.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    const int on = 1;
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&local), &length) != 0
        // Without IP_RECVERR a ping socket drops ICMP errors, so they would look like timeouts.
        || ::setsockopt(fd.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0
        || ::setsockopt(fd.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0)
        return nullptr;
    auto endpoint = std::make_unique<Endpoint>();
    endpoint->fd = std::move(fd);
    endpoint->id = ntohs(local.sin_port);
    return endpoint;
}

std::unique_ptr<Endpoint> openRawSocket()
{
    UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd.valid())
        return nullptr;
    // A raw socket sees every ICMP message of the host; let only replies and errors in.
    icmp_filter filter{};
    filter.data = ~uint32_t((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH)
                            | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
    if (::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0)
        return nullptr;
    auto endpoint = std::make_unique<Endpoint>();
    endpoint->id = uint16_t(std::random_device{}());
    // Echo replies to other processes are dropped in the kernel, so a busy host
    // cannot crowd ours out of the receive queue.
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                      // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                       // ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),                       // errors: judged later
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                       // identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, endpoint->id, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{uint16_t(std::size(code)), code};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return nullptr;
    endpoint->fd = std::move(fd);
    return endpoint;
}


// Whether the system has a route to the address: a datagram socket's connect looks
// the route up and sends nothing.
bool routeExists(uint32_t destination)
{
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = destination;
    return probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
}

// Whether an errno from sendto is the send's own failure rather than an ICMP error
// (ours from earlier, or about another program's request with our identifier) that
// was pending on the socket. localReported: the send queued a local error report.
bool isOwnSendFailure(const Endpoint &endpoint, int error, uint32_t destination, bool localReported)
{
    switch (error) {
    case EMSGSIZE:
        // "Fragmentation needed" leaves it pending only with DF set; too big for our
        // own link is then reported locally as well, too big for IPv4 at all is not.
        return endpoint.pmtu != IP_PMTUDISC_DO || localReported || endpoint.request.size() + 20 > 0xFFFF;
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

bool setOption(int fd, int name, int value, int &cached)
{
    if (cached == value)
        return true;
    if (::setsockopt(fd, IPPROTO_IP, name, &value, sizeof value) != 0)
        return false;
    cached = value;
    return true;
}

// The TTL the kernel reports for the datagram of this message (IP_RECVTTL), else 0.
uint8_t receivedTtl(msghdr &message)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            return uint8_t(ttl);
        }
    }
    return 0;
}

// A message header for recvmsg over one buffer, with room for the address and the
// control messages the kernel adds.
msghdr messageHeader(iovec &iov, sockaddr_in *name, std::span<char> control)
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

// A ping socket tells the sender and the TTL beside the datagram.
ssize_t readPingDatagram(int fd, std::span<uint8_t> buffer, Datagram &datagram)
{
    sockaddr_in from{};
    alignas(cmsghdr) char control[64];
    iovec iov{buffer.data(), buffer.size()};
    msghdr message = messageHeader(iov, &from, control);
    const ssize_t length = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (length >= 0) {
        datagram.from = from.sin_addr.s_addr;
        datagram.ttl = receivedTtl(message);
        datagram.truncated = message.msg_flags & MSG_TRUNC;
    }
    return length;
}

// A raw packet carries both in its IP header, so a plain read does (and costs less).
ssize_t readRawPacket(int fd, std::span<uint8_t> buffer, Datagram &)
{
    return ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
}

icmp::Outcome judgeRawPacket(std::span<const uint8_t> bytes, uint32_t, const icmp::Expected &expected)
{
    return icmp::ParseRawPacket(bytes, expected);
}

const SocketKindOps kPingSocket{EchoSocketKind::Ping, openPingSocket, readPingDatagram, icmp::ParsePingDatagram, true};
const SocketKindOps kRawSocket{EchoSocketKind::Raw, openRawSocket, readRawPacket, judgeRawPacket, false};

struct Result {
    icmp::Outcome outcome;
    Clock::time_point at;
    uint8_t ttl = 0; // of the datagram the outcome describes
};

class SocketEchoService final : public EchoService {
public:
    HANDLE IcmpCreateFile() override
    {
        std::unique_ptr<Endpoint> endpoint;
        const EchoSocketKind kind = forcedKind.load();
        const SocketKindOps *ops = nullptr;
        // The kernel refuses ping sockets (EACCES) to groups outside
        // net.ipv4.ping_group_range; a raw socket then needs CAP_NET_RAW.
        for (const SocketKindOps *candidate : {&kPingSocket, &kRawSocket}) {
            if (kind != EchoSocketKind::Automatic && kind != candidate->kind)
                continue;
            endpoint = candidate->open();
            if (endpoint) {
                ops = candidate;
                break;
            }
        }
        if (!endpoint) {
            SetLastError(win32ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        endpoint->ops = ops;
        std::lock_guard lock(mutex_);
        do
            ++next_;
        while (next_ == INVALID_HANDLE_VALUE || next_ == 0 || endpoints_.contains(next_));
        endpoints_.emplace(next_, std::move(endpoint));
        return next_;
    }

    bool IcmpCloseHandle(HANDLE handle) override
    {
        std::shared_ptr<Endpoint> endpoint;
        {
            std::lock_guard lock(mutex_);
            const auto found = endpoints_.find(handle);
            if (found == endpoints_.end()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return false;
            }
            endpoint = std::move(found->second);
            endpoints_.erase(found);
        }
        return true; // the socket closes when its last user lets go
    }

    uint32_t IcmpSendEcho(HANDLE handle, uint32_t destination, const void *requestData,
                          uint16_t requestSize, const IP_OPTION_INFORMATION *options,
                          void *replyBuffer, uint32_t replySize, uint32_t timeoutMs) override
    {
        const std::shared_ptr<Endpoint> endpoint = find(handle);
        if (!endpoint) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (!replyBuffer || (requestSize > 0 && !requestData)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (replySize < sizeof(ICMP_ECHO_REPLY) + requestSize) {
            SetLastError(IP_BUF_TOO_SMALL);
            return 0;
        }
        auto *reply = static_cast<uint8_t *>(replyBuffer);
        ICMP_ECHO_REPLY record{};
        record.Data = sizeof(ICMP_ECHO_REPLY);

        std::lock_guard lock(endpoint->busy);
        const uint32_t setup = applyOptions(*endpoint, options);
        if (setup != IP_SUCCESS)
            return finish(*endpoint, reply, record, setup, 0);

        // Linux sends to 0.0.0.0 through loopback to 127.0.0.1, and the answer comes
        // from there (iputils shows "PING 0.0.0.0 (127.0.0.1)"): expect it from there.
        if (destination == htonl(INADDR_ANY))
            destination = htonl(INADDR_LOOPBACK);
        const icmp::Expected expected{endpoint->id, ++endpoint->sequence, destination,
                                      {static_cast<const uint8_t *>(requestData), requestSize}};
        endpoint->request.resize(icmp::kHeaderSize + requestSize);
        icmp::BuildEchoRequest(expected.id, expected.sequence, expected.payload, endpoint->request);

        Clock::time_point sent = Clock::now();
        const Clock::time_point deadline = sent + std::chrono::milliseconds(timeoutMs);
        const uint32_t sendStatus = send(*endpoint, destination, deadline, sent);
        if (sendStatus != IP_SUCCESS)
            return finish(*endpoint, reply, record, sendStatus, 0);

        const Result result = wait(*endpoint, expected, deadline);
        if (result.outcome.verdict == icmp::Verdict::NotOurs)
            return finish(*endpoint, reply, record, IP_REQ_TIMED_OUT, 0);

        const icmp::Outcome &outcome = result.outcome;
        record.Address = outcome.from;
        record.RoundTripTime = uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(result.at - sent).count());
        record.Options.Ttl = result.ttl;
        record.Options.Tos = outcome.tos;
        record.Options.Flags = outcome.flags;
        if (outcome.verdict == icmp::Verdict::Error)
            return finish(*endpoint, reply, record, outcome.status, 0);
        record.DataSize = uint16_t(outcome.dataSize);
        if (outcome.dataSize > 0)
            std::memcpy(reply + sizeof record, endpoint->received.data() + outcome.dataOffset, outcome.dataSize);
        return finish(*endpoint, reply, record, IP_SUCCESS, 1);
    }

    EchoSocketKind kindOf(HANDLE handle)
    {
        const auto endpoint = find(handle);
        return endpoint ? endpoint->ops->kind : EchoSocketKind::Automatic;
    }

private:
    std::shared_ptr<Endpoint> find(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        const auto found = endpoints_.find(handle);
        return found == endpoints_.end() ? nullptr : found->second;
    }

    static uint32_t finish(Endpoint &endpoint, uint8_t *reply, ICMP_ECHO_REPLY &record, uint32_t status,
                           uint32_t count)
    {
        endpoint.mayHoldStale = count == 0;
        record.Status = status;
        std::memcpy(reply, &record, sizeof record);
        SetLastError(status);
        return count;
    }

    static uint32_t applyOptions(Endpoint &endpoint, const IP_OPTION_INFORMATION *options)
    {
        // Linux sends no TTL of 0; -1 asks for the system default.
        const int ttl = options ? options->Ttl : -1;
        if (ttl == 0)
            return IP_BAD_OPTION;
        const int tos = options ? options->Tos : 0;
        // Only the don't-fragment bit (0x02) has a Linux counterpart.
        const int pmtu = options && (options->Flags & 0x02) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
        const int fd = endpoint.fd.get();
        if (!setOption(fd, IP_TTL, ttl, endpoint.ttl) || !setOption(fd, IP_TOS, tos, endpoint.tos)
            || !setOption(fd, IP_MTU_DISCOVER, pmtu, endpoint.pmtu))
            return IP_BAD_OPTION;
        return IP_SUCCESS;
    }

    static int remainingMs(Clock::time_point deadline)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::clamp<int64_t>(left, 0, INT32_MAX));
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
            msghdr message = messageHeader(iov, nullptr, control);
            if (::recvmsg(endpoint.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
                break;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR
                    && c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
                    sock_extended_err error;
                    std::memcpy(&error, CMSG_DATA(c), sizeof error);
                    (error.ee_origin == SO_EE_ORIGIN_ICMP ? dropped.icmp : dropped.local) = true;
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
    static uint32_t send(Endpoint &endpoint, uint32_t destination, Clock::time_point deadline,
                         Clock::time_point &sent)
    {
        bool again = false;
        // A ping socket keeps an error that came after its request's timeout pending,
        // and would fail this send with it.
        if (std::exchange(endpoint.mayHoldStale, false)) {
            (void)dropStaleErrors(endpoint, deadline);
            again = true;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = destination;
        auto pause = std::chrono::microseconds(500);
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
                const Clock::time_point now = Clock::now();
                if (now >= deadline)
                    return IP_NO_RESOURCES;
                std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
                pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(50));
                continue;
            }
            if (!endpoint.ops->errorsFailSends)
                return icmp::StatusFromSendErrno(error);
            // An ICMP error that arrived since (a late one of an earlier request, or one
            // about another program's request with our identifier) fails a send as
            // well, even when its queue had no room for it: drop it and send again.
            const Dropped dropped = dropStaleErrors(endpoint, deadline);
            if (isOwnSendFailure(endpoint, error, destination, dropped.local))
                return icmp::StatusFromSendErrno(error);
            if (!retried || Clock::now() < deadline) {
                retried = true;
                continue;
            }
            return IP_REQ_TIMED_OUT; // whatever came back in time was not about ours
        }
    }

    // One datagram from the receive queue into result; false when the queue is empty.
    static bool receiveOne(Endpoint &endpoint, const icmp::Expected &expected, Result &result)
    {
        Datagram datagram;
        const ssize_t length = endpoint.ops->read(endpoint.fd.get(), endpoint.received, datagram);
        if (length < 0)
            return false;
        result.outcome = {};
        if (datagram.truncated)
            return true;
        const std::span<const uint8_t> bytes(endpoint.received.data(), size_t(length));
        const icmp::Outcome outcome = endpoint.ops->judge(bytes, datagram.from, expected);
        if (outcome.verdict != icmp::Verdict::NotOurs) {
            result.outcome = outcome;
            result.ttl = outcome.hasIpHeader ? outcome.ttl : datagram.ttl;
        }
        return true;
    }

    // One entry of the error queue (IP_RECVERR) into result; false when the queue is empty.
    static bool receiveQueuedError(Endpoint &endpoint, const icmp::Expected &expected, Result &result)
    {
        sockaddr_in destination{};
        alignas(cmsghdr) char control[256];
        iovec iov{endpoint.received.data(), endpoint.received.size()};
        msghdr message = messageHeader(iov, &destination, control);
        const ssize_t length = ::recvmsg(endpoint.fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0)
            return false;
        result.outcome = {};
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR
                || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            // Local errors were already reported by sendto; only ICMP from the network counts.
            if (error.ee_origin != SO_EE_ORIGIN_ICMP)
                continue;
            uint32_t offender = 0;
            if (c->cmsg_len >= CMSG_LEN(sizeof error + sizeof(sockaddr_in))) {
                sockaddr_in address;
                std::memcpy(&address, CMSG_DATA(c) + sizeof error, sizeof address);
                if (address.sin_family == AF_INET)
                    offender = address.sin_addr.s_addr;
            }
            // msg_name is the destination of the request the error is about.
            const uint32_t about = destination.sin_family == AF_INET ? destination.sin_addr.s_addr : 0;
            result.outcome = icmp::ParseQueuedError(
                error.ee_type, error.ee_code, offender, about,
                std::span<const uint8_t>(endpoint.received.data(), size_t(length)), expected);
        }
        if (result.outcome.verdict != icmp::Verdict::NotOurs)
            result.ttl = receivedTtl(message); // the error's own TTL, as the kernel saw it arrive
        return true;
    }

    static Result wait(Endpoint &endpoint, const icmp::Expected &expected, Clock::time_point deadline)
    {
        Result result;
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

    std::mutex mutex_;
    HANDLE next_ = 0;
    std::map<HANDLE, std::shared_ptr<Endpoint>> endpoints_;
};

SocketEchoService &realService()
{
    static SocketEchoService service;
    return service;
}

std::atomic<EchoService *> replacement{nullptr};

} // namespace

EchoService &echoService()
{
    EchoService *service = replacement.load();
    return service ? *service : realService();
}

void setEchoService(EchoService *service)
{
    replacement.store(service);
}

void setEchoSocketKind(EchoSocketKind kind)
{
    forcedKind.store(kind);
}

EchoSocketKind echoSocketKind()
{
    return forcedKind.load();
}

EchoSocketKind echoSocketKindOf(HANDLE handle)
{
    return realService().kindOf(handle);
}

uint32_t GetLastError()
{
    return lastError;
}

void SetLastError(uint32_t code)
{
    lastError = code;
}

} // namespace platform
