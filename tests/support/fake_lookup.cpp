/*
 * Host lookups whose timing the test decides. startLookup() only queues a request; release() or
 * releaseNext() later fills the caller's buffer and posts the completion message, while
 * cancelLookup() ends a request without one. A request leaves Pending once, for Posted or
 * Cancelled, and stays in the list for inspection.
 */
#include "fake_lookup.h"

#include "system/messages.h"

#include <arpa/inet.h>

namespace pingtest {

int FakeLookupService::resolve(const std::string &name, platform::HostEntry &entry, int)
{
    resolved.push_back(name);
    entry = {};
    // Without a scripted answer, every name is unknown.
    return answer ? answer(name, entry) : platform::WSAHOST_NOT_FOUND;
}

platform::TaskHandle FakeLookupService::startLookup(QObject *receiver, uint32_t message, const std::string &name,
                                                    int family, char *buffer, int length, int &error)
{
    // A scripted error wins over the check for a null receiver. Either way the handle is 0 and no
    // request is queued.
    error = startError;
    if (!receiver && !error)
        error = platform::WSAEINVAL;
    if (error)
        return 0;
    requests.push_back({nextHandle_++, receiver, message, name, family, buffer, length, State::Pending});
    return requests.back().handle;
}

int FakeLookupService::cancelLookup(platform::TaskHandle task)
{
    ++cancelCalls;
    for (Request &r : requests) {
        if (r.handle != task)
            continue;
        if (r.state != State::Pending)
            return platform::WSAEALREADY;
        // The request stays Pending after a scripted cancel error, so it can still be released.
        if (cancelError)
            return cancelError;
        r.state = State::Cancelled;
        return 0;
    }
    return platform::WSAEINVAL;
}

void FakeLookupService::release(platform::TaskHandle task, int error, const platform::HostEntry &entry)
{
    for (Request &r : requests) {
        if (r.handle != task || r.state != State::Pending)
            continue;
        // Stays 0 when an error is being delivered. Packing can fail as well, and its code then
        // replaces the success.
        int bytes = 0;
        if (error == 0)
            error = platform::PackHostEntry(entry, r.buffer, r.length, bytes);
        r.state = State::Posted;
        platform::PostMessage(r.receiver, r.message, int32_t(r.handle),
                              platform::WSAMAKEASYNCREPLY(uint16_t(bytes), uint16_t(error)));
        return;
    }
}

bool FakeLookupService::releaseNext(int error, const platform::HostEntry &entry)
{
    for (Request &r : requests) {
        // Requests are stored in starting order, so the oldest pending one goes first.
        if (r.state == State::Pending) {
            release(r.handle, error, entry);
            return true;
        }
    }
    return false;
}

int FakeLookupService::pendingCount() const
{
    int n = 0;
    for (const Request &r : requests)
        n += r.state == State::Pending;
    return n;
}

platform::HostEntry loopbackEntry(std::vector<uint32_t> hostOrderAddresses)
{
    platform::HostEntry entry;
    entry.officialName = "localhost";
    // For example, 0x7f000001 becomes the bytes 127, 0, 0, 1.
    for (uint32_t a : hostOrderAddresses)
        entry.addresses.push_back(htonl(a));
    return entry;
}

} // namespace pingtest
