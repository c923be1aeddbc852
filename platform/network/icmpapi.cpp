/*
 * Puts the Windows echo calls on top of echosocket. Each open handle is a number that maps to a
 * shared endpoint, and the create calls add entries while the close call removes them. A send
 * checks its arguments, takes the endpoint's busy lock, runs one exchange and turns the outcome
 * into a fixed-layout record at the front of the caller's buffer. Failures are left in a
 * per-thread last error, which a completed exchange also overwrites with its IP status. Callers
 * reach the service through a seam that can replace it.
 */
#include "network/icmpapi.h"

#include "network/echosocket.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <span>
#include <utility>

namespace platform {
namespace {

using echosocket::Endpoint;
using echosocket::Exchanged;

thread_local uint32_t lastError = 0;
// Read when a handle is opened, so a change leaves endpoints that are already open as they are.
std::atomic<EchoSocketKind> forcedKind{EchoSocketKind::Automatic};

uint32_t win32ErrorFromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOBUFS:
    // Running out of file descriptors is reported as a memory shortage too.
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    default:
        return IP_GENERAL_FAILURE;
    }
}

class SocketEchoService final : public EchoService {
public:
    HANDLE IcmpCreateFile() override { return add(echosocket::open(AF_INET, forcedKind.load())); }
    HANDLE Icmp6CreateFile() override { return add(echosocket::open(AF_INET6, forcedKind.load())); }

    bool IcmpCloseHandle(HANDLE handle) override
    {
        // Declared outside the locked block: if this is the last reference, the endpoint is
        // destroyed after mutex_ is released, so closing does not hold up calls on other handles.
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
        // This reference keeps the endpoint alive if another thread closes the handle during the
        // exchange.
        const std::shared_ptr<Endpoint> endpoint =
            checked(handle, AF_INET, requestData, requestSize, replyBuffer, replySize, sizeof(ICMP_ECHO_REPLY));
        if (!endpoint)
            return 0;
        // Held until finish has copied the echoed data out of endpoint->received, which the next
        // exchange on this handle would reuse. Being declared after endpoint, the lock is released
        // before the reference goes.
        std::lock_guard lock(endpoint->busy);
        const Exchanged<icmp::Outcome> done =
            echosocket::exchange(*endpoint, destination, payloadOf(requestData, requestSize), options, timeoutMs);
        const icmp::Outcome &outcome = done.result.outcome;
        ICMP_ECHO_REPLY record{};
        record.Data = sizeof(ICMP_ECHO_REPLY);
        // With no matching packet, as after a timeout, these fields stay zero. For an ICMP error,
        // Address is the sender of the error, not the destination.
        if (outcome.verdict != icmp::Verdict::NotOurs) {
            record.Address = outcome.from;
            record.RoundTripTime = done.roundTripMs;
            record.Options.Ttl = done.result.ttl;
            record.Options.Tos = outcome.tos;
            record.Options.Flags = outcome.flags;
        }
        return finish(*endpoint, done, static_cast<uint8_t *>(replyBuffer), record);
    }

    uint32_t Icmp6SendEcho2(HANDLE handle, const sockaddr_in6 *source, const sockaddr_in6 *destination,
                            const void *requestData, uint16_t requestSize, const IP_OPTION_INFORMATION *options,
                            void *replyBuffer, uint32_t replySize, uint32_t timeoutMs) override
    {
        if (!destination || destination->sin6_family != AF_INET6
            || (source && !IN6_IS_ADDR_UNSPECIFIED(&source->sin6_addr))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const std::shared_ptr<Endpoint> endpoint =
            checked(handle, AF_INET6, requestData, requestSize, replyBuffer, replySize, sizeof(ICMPV6_ECHO_REPLY));
        if (!endpoint)
            return 0;
        std::lock_guard lock(endpoint->busy);
        const Exchanged<icmp6::Outcome> done =
            echosocket::exchange(*endpoint, *destination, payloadOf(requestData, requestSize), options, timeoutMs);
        const icmp6::Outcome &outcome = done.result.outcome;
        ICMPV6_ECHO_REPLY record{};
        if (outcome.verdict != icmp::Verdict::NotOurs) {
            // The 16 address bytes are copied as they stand, with no swapping of the 16-bit words.
            std::memcpy(record.Address.sin6_addr, &outcome.from, sizeof record.Address.sin6_addr);
            // Only a link-local sender needs its scope, and it is the link we sent on.
            if (IN6_IS_ADDR_LINKLOCAL(&outcome.from))
                record.Address.sin6_scope_id = destination->sin6_scope_id;
            record.RoundTripTime = done.roundTripMs;
            record.Options.Ttl = done.result.ttl;
        }
        return finish(*endpoint, done, static_cast<uint8_t *>(replyBuffer), record);
    }

    EchoSocketKind kindOf(HANDLE handle)
    {
        const auto endpoint = find(handle);
        return endpoint ? endpoint->kind : EchoSocketKind::Automatic;
    }

private:

    // Turns an opened endpoint into a handle, or a null one into INVALID_HANDLE_VALUE. errno must
    // still be the one left by open, so nothing may run between the two.
    HANDLE add(std::unique_ptr<Endpoint> endpoint)
    {
        if (!endpoint) {
            SetLastError(win32ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        std::lock_guard lock(mutex_);
        // The first handle is 1. Zero, the failure value and numbers still open are passed over,
        // so two open endpoints never share a handle.
        do
            ++next_;
        while (next_ == INVALID_HANDLE_VALUE || next_ == 0 || endpoints_.contains(next_));
        endpoints_.emplace(next_, std::move(endpoint));
        return next_;
    }

    // Hands out a shared reference, so the endpoint stays valid after mutex_ is released.
    std::shared_ptr<Endpoint> find(HANDLE handle)
    {
        std::lock_guard lock(mutex_);
        const auto found = endpoints_.find(handle);
        return found == endpoints_.end() ? nullptr : found->second;
    }

    // The checks both families share: the endpoint, or null with the last error set.
    std::shared_ptr<Endpoint> checked(HANDLE handle, int family, const void *requestData, uint16_t requestSize,
                                      const void *replyBuffer, uint32_t replySize, size_t recordSize)
    {
        std::shared_ptr<Endpoint> endpoint = find(handle);
        if (!endpoint) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // A null requestData is accepted only with a size of 0, which payloadOf then turns into an
        // empty span.
        if (endpoint->family != family || !replyBuffer || (requestSize > 0 && !requestData)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // The record and the echoed data must both fit: an IPv4 request of 32 bytes needs 28 + 32
        // = 60, so a buffer of 59 is refused before anything is sent.
        if (replySize < recordSize + requestSize) {
            SetLastError(IP_BUF_TOO_SMALL);
            return nullptr;
        }
        return endpoint;
    }

    static std::span<const uint8_t> payloadOf(const void *data, uint16_t size)
    {
        return {static_cast<const uint8_t *>(data), size};
    }

    // Writes the record and, for a reply, the echoed data behind it.
    template <class Outcome, class Record>
    static uint32_t finish(const Endpoint &endpoint, const Exchanged<Outcome> &done, uint8_t *reply, Record &record)
    {
        const auto &outcome = done.result.outcome;
        const bool replied = done.status == IP_SUCCESS;
        record.Status = done.status;
        // Only the IPv4 record has a DataSize field; the IPv6 one compiles without this step.
        if constexpr (requires { record.DataSize; })
            record.DataSize = replied ? uint16_t(outcome.dataSize) : 0;
        // dataOffset counts from the start of the received packet, including the IP header when a
        // raw IPv4 socket delivered one.
        if (replied && outcome.dataSize > 0)
            std::memcpy(reply + sizeof record, endpoint.received.data() + outcome.dataOffset, outcome.dataSize);
        // Written for failures as well. If a router reports an expired TTL, the call returns 0 and
        // the last error is 11013, yet the record holds that status and the router's address.
        // memcpy asks no alignment of the caller's buffer.
        std::memcpy(reply, &record, sizeof record);
        SetLastError(done.status);
        return replied ? 1 : 0;
    }

    // Guards next_ and endpoints_ only; it is not held during an exchange, so a slow echo does not
    // block other handles.
    std::mutex mutex_;
    HANDLE next_ = 0;
    std::map<HANDLE, std::shared_ptr<Endpoint>> endpoints_;
};

SocketEchoService &realService()
{
    static SocketEchoService service;
    return service;
}

EchoService &sockets()
{
    return realService();
}

} // namespace

Seam<EchoService> &echoSeam()
{
    static Seam<EchoService> seam(sockets);
    return seam;
}

EchoService &echoService()
{
    return echoSeam().get();
}

void setEchoSocketKind(EchoSocketKind kind)
{
    forcedKind.store(kind);
}

// Asks the socket service directly, even when echoSeam() has put another service in its place.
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
