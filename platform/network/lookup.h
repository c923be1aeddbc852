#pragma once
// WinSock's name service: gethostbyname resolves a host on the caller's thread;
// WSAAsyncGetHostByName resolves it away from that thread, writes a hostent into the
// caller's buffer and posts the completion to the caller's object (see messages.h).
// One seam replaces both, so a test's resolver serves every lookup.
#include "core/seam.h"
#include "network/hostent.h"
#include "network/resolver.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <netdb.h>
#include <string>

class QObject;

namespace platform {

using TaskHandle = uint32_t;

inline constexpr int SOCKET_ERROR = -1;

// A completion's lParam: the WinSock error in the high 16 bits, a buffer length in the
// low 16 (bytes used on success, bytes needed after WSAENOBUFS).
[[nodiscard]] constexpr int32_t WSAMAKEASYNCREPLY(uint16_t length, uint16_t error)
{
    return int32_t((uint32_t(error) << 16) | length);
}
[[nodiscard]] constexpr uint16_t WSAGETASYNCERROR(int32_t lParam) { return uint16_t(uint32_t(lParam) >> 16); }
[[nodiscard]] constexpr uint16_t WSAGETASYNCBUFLEN(int32_t lParam) { return uint16_t(uint32_t(lParam) & 0xFFFF); }

class LookupService {
public:
    virtual ~LookupService() = default;
    // Resolves name on the calling thread; ResolveHost's contract.
    [[nodiscard]] virtual int resolve(const std::string &name, HostEntry &entry, int family) = 0;
    // A non-zero task handle at once, or 0 with the WinSock error in error. The
    // completion is always posted later, never inside the call. family is ResolveHost's.
    [[nodiscard]] virtual TaskHandle startLookup(QObject *receiver, uint32_t message,
                                                 const std::string &name, int family, char *buffer,
                                                 int length, int &error) = 0;
    // 0 once the completion is sure never to be posted, else the WinSock error.
    [[nodiscard]] virtual int cancelLookup(TaskHandle task) = 0;
};

// The real service: ResolveHost, or the function it was made with, on a small pool of
// threads that ends idle ones.
// At most maxThreads threads work on lookups that are still wanted; more lookups wait
// in order. A lookup cancelled while inside getaddrinfo, which cannot be interrupted,
// keeps its thread until the resolver gives up (with a silent name server, resolv.conf's
// timeout times its attempts for each server: 10 s per server by default), but no
// longer counts: the next lookup gets a thread of its own. At most threadCeiling
// threads exist at all, by default the pool and kStuckCeiling more, so that many
// stuck lookups hold nothing back. Past that, each further one takes a place of the
// pool, and once every thread is stuck, new lookups wait in the queue until the first
// of them returns. A stuck lookup costs about 22 KiB resident, one descriptor (the
// resolver's socket) and address space: its thread's stack, and for the first 8 per
// core an arena of glibc's malloc, 64 MiB reserved and barely touched (bench/lookup_bench).
class SystemLookupService final : public LookupService {
public:
    // Well below the usual limit of 1024 descriptors, as each holds one.
    static constexpr int kStuckCeiling = 256;
    // The default (RLIMIT_STACK, 8 MiB) is far more than getaddrinfo needs, and every
    // thread stuck in it keeps its stack; std::thread cannot choose a smaller one.
    static constexpr std::size_t kThreadStackSize = 256 * 1024;
    // An empty resolve is ResolveHost; a test's must outlive the service.
    explicit SystemLookupService(int maxThreads = 4, int threadCeiling = 4 + kStuckCeiling,
                                 ResolveFunction resolve = {});
    // Waits for its threads, so it must not run while a resolve may hang for long.
    ~SystemLookupService() override;
    SystemLookupService(const SystemLookupService &) = delete;
    SystemLookupService &operator=(const SystemLookupService &) = delete;

    [[nodiscard]] int resolve(const std::string &name, HostEntry &entry, int family) override;
    [[nodiscard]] TaskHandle startLookup(QObject *receiver, uint32_t message, const std::string &name,
                                         int family, char *buffer, int length, int &error) override;
    [[nodiscard]] int cancelLookup(TaskHandle task) override;

    [[nodiscard]] int maxThreads() const;
    [[nodiscard]] int threadCeiling() const;
    [[nodiscard]] int threadCount() const;
    [[nodiscard]] int peakThreadCount() const;
    // Threads still inside the resolver for cancelled lookups.
    [[nodiscard]] int stuckThreadCount() const;
    // Lookups waiting for a thread.
    [[nodiscard]] int queuedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The process's real service; it lives until the process ends.
SystemLookupService &systemLookupService();
// The service in use: the system's unless replaced through lookupSeam().
LookupService &lookupService();
Seam<LookupService> &lookupSeam();

// The calls keep their WinSock contracts; the name is taken whole, NULs included.
// The echo client's blocking lookup (gethostbyname), IPv4 first.
[[nodiscard]] int ResolveHostBlocking(const std::string &name, HostEntry &entry);
// family goes beyond WinSock: AF_INET or AF_INET6 asks for that family's addresses
// only (ResolveHost); AF_UNSPEC is WinSock's IPv4 first.
[[nodiscard]] TaskHandle WSAAsyncGetHostByName(QObject *window, uint32_t message,
                                               const std::string &name, char *buffer, int length,
                                               int family = AF_UNSPEC);
// 0, or SOCKET_ERROR with the reason in WSAGetLastError: WSAEALREADY once the
// completion has been posted, WSAEINVAL for a handle never given out.
[[nodiscard]] int WSACancelAsyncRequest(TaskHandle task);
// The calling thread's error of its last failed call.
[[nodiscard]] int WSAGetLastError();
void WSASetLastError(int error);

} // namespace platform
