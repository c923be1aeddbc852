/*
 * Replaces the platform's ICMP echo service in tests, with no network involved. A FakeEcho
 * installs itself on construction; the test sets the result fields, runs the code under test, then
 * inspects the recorded handles, arguments and counters. IPv4 and IPv6 have their own create
 * results and reply structures, but share the call list, the reply count and the last error.
 * SlowEcho only delays the IPv4 path and leaves the rest to its base.
 */
#pragma once
// A scripted echo service: records every call and answers as told.
#include "network/icmpapi.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace echotest {

class FakeEcho : public platform::EchoService {
public:
    FakeEcho() : installed_(platform::echoSeam(), *this) {}

    struct Call {
        platform::HANDLE handle;
        uint32_t destination;
        // A copy of the request bytes, so it can be checked after the caller's buffer is gone.
        std::vector<uint8_t> data;
        uint16_t requestSize;
        platform::IP_OPTION_INFORMATION options;
        uint32_t replySize;
        uint32_t timeoutMs;
    };

    platform::HANDLE IcmpCreateFile() override
    {
        ++creates;
        // The last error is set only on failure; a successful create leaves it as it was.
        if (createResult == platform::INVALID_HANDLE_VALUE)
            platform::SetLastError(createError);
        return createResult;
    }
    bool IcmpCloseHandle(platform::HANDLE handle) override
    {
        // Handles are kept in closing order with repeats, so closing one twice shows.
        closed.push_back(handle);
        return true;
    }
    uint32_t IcmpSendEcho(platform::HANDLE handle, uint32_t destination, const void *requestData,
                          uint16_t requestSize, const platform::IP_OPTION_INFORMATION *options,
                          void *replyBuffer, uint32_t replySize, uint32_t timeoutMs) override
    {
        const auto *bytes = static_cast<const uint8_t *>(requestData);
        // options is dereferenced and must not be null, and requestData must hold requestSize
        // bytes.
        calls.push_back({handle, destination, std::vector<uint8_t>(bytes, bytes + requestSize), requestSize,
                         *options, replySize, timeoutMs});
        // The caller's buffer needs room for a whole ICMP_ECHO_REPLY; replySize is recorded, not
        // consulted.
        std::memcpy(replyBuffer, &reply, sizeof reply);
        platform::SetLastError(lastError);
        return replies;
    }

    platform::HANDLE Icmp6CreateFile() override
    {
        ++creates6;
        if (create6Result == platform::INVALID_HANDLE_VALUE)
            platform::SetLastError(create6Error);
        return create6Result;
    }
    uint32_t Icmp6SendEcho2(platform::HANDLE handle, const sockaddr_in6 *, const sockaddr_in6 *destination,
                            const void *requestData, uint16_t requestSize,
                            const platform::IP_OPTION_INFORMATION *options, void *replyBuffer, uint32_t replySize,
                            uint32_t timeoutMs) override
    {
        const auto *bytes = static_cast<const uint8_t *>(requestData);
        // Call has room for an IPv4 address only, so destination is 0 here and the real one goes
        // to destinations6, in the order of the IPv6 sends.
        calls.push_back({handle, 0, std::vector<uint8_t>(bytes, bytes + requestSize), requestSize, *options,
                         replySize, timeoutMs});
        destinations6.push_back(*destination);
        std::memcpy(replyBuffer, &reply6, sizeof reply6);
        platform::SetLastError(lastError);
        return replies;
    }

    // Differs from create6Result, so a recorded handle shows which create call it came from.
    platform::HANDLE createResult = 0x1234;
    uint32_t createError = platform::IP_GENERAL_FAILURE; // the last error of a failed create
    platform::HANDLE create6Result = 0x6666;
    uint32_t create6Error = platform::IP_GENERAL_FAILURE; // likewise for IPv6
    int creates6 = 0;
    std::vector<sockaddr_in6> destinations6;
    platform::ICMPV6_ECHO_REPLY reply6{};
    int creates = 0;
    std::vector<platform::HANDLE> closed;
    std::vector<Call> calls;
    platform::ICMP_ECHO_REPLY reply{};
    // The return value of both send calls; 0 together with a lastError scripts a failed echo.
    uint32_t replies = 1;
    uint32_t lastError = platform::IP_SUCCESS;

private:
    // Declared last, so it is constructed after the fields above and destroyed before them: the
    // service is reachable only while they exist.
    platform::ScopedService<platform::EchoService> installed_;
};

// Takes 3 ms over each IPv4 echo, so that a round trip shows. Installed after another
// fake, it is the one that answers.
class SlowEcho : public FakeEcho {
public:
    uint32_t IcmpSendEcho(platform::HANDLE handle, uint32_t destination, const void *data, uint16_t size,
                          const platform::IP_OPTION_INFORMATION *options, void *reply, uint32_t replySize,
                          uint32_t timeoutMs) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return FakeEcho::IcmpSendEcho(handle, destination, data, size, options, reply, replySize, timeoutMs);
    }
};

} // namespace echotest
