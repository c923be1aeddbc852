#pragma once
// A lookup service whose completions the test releases one at a time, and whose
// blocking lookups answer as the test says.
#include "network/lookup.h"

#include <QObject>
#include <functional>
#include <string>
#include <vector>

namespace pingtest {

class FakeLookupService : public platform::LookupService {
public:
    enum class State { Pending, Cancelled, Posted };
    struct Request {
        platform::TaskHandle handle;
        QObject *receiver;
        uint32_t message;
        std::string name;
        int family;
        char *buffer;
        int length;
        State state;
    };

    FakeLookupService() : installed_(platform::lookupSeam(), *this) {}

    // Records the name; answers through answer, and without one finds no host.
    int resolve(const std::string &name, platform::HostEntry &entry, int family) override;
    platform::TaskHandle startLookup(QObject *receiver, uint32_t message, const std::string &name, int family,
                                     char *buffer, int length, int &error) override;
    int cancelLookup(platform::TaskHandle task) override;

    // Posts the completion of the oldest pending request; false when none is pending.
    bool releaseNext(int error, const platform::HostEntry &entry = {});
    void release(platform::TaskHandle task, int error, const platform::HostEntry &entry = {});

    [[nodiscard]] int pendingCount() const;
    [[nodiscard]] const Request &last() const { return requests.back(); }

    int startError = 0;   // non-zero: every start fails with it
    int cancelError = 0;  // non-zero: every cancel is refused with it
    int cancelCalls = 0;
    std::function<int(const std::string &name, platform::HostEntry &entry)> answer;
    std::vector<std::string> resolved; // the names of the blocking lookups, in order
    std::vector<Request> requests;

private:
    platform::TaskHandle nextHandle_ = 100;
    platform::ScopedService<platform::LookupService> installed_;
};

// An entry for the loopback host with the given addresses (host byte order).
[[nodiscard]] platform::HostEntry loopbackEntry(std::vector<uint32_t> hostOrderAddresses);

} // namespace pingtest
