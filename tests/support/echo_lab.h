#pragma once
// The namespace lab of echo_lab.sh, owned by one process: built on creation, torn
// down on destruction, and entered per thread so sockets open inside the client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace echolab {

// Addresses in the lab, in network byte order.
uint32_t address(const char *dotted);
inline const char *const kRouter = "198.18.1.1";
inline const char *const kFarHost = "198.18.2.2";
inline const char *const kSilentHost = "198.18.3.2";
inline const char *const kClient = "198.18.1.2";
inline const char *const kUnreachable = "198.18.9.9";
inline const char *const kNobody = "198.18.2.99"; // unreachable, reported late
inline const char *const kAllHosts = "224.0.0.1";   // the router answers on the client's link
inline constexpr int kFarLinkMtu = 1280;
// The same hosts over IPv6 (echo_lab6.sh).
inline const char *const kRouter6 = "2001:db8:1::1";
inline const char *const kFarHost6 = "2001:db8:2::2";
inline const char *const kSilentHost6 = "2001:db8:3::2";
inline const char *const kUnreachable6 = "2001:db8:9::9";
inline const char *const kRouterLinkLocal6 = "fe80::1%c0";
inline const char *const kClientLinkLocal6 = "fe80::2%c0";
inline const char *const kAllNodes6 = "ff02::1%c0";        // the router and the client answer
inline const char *const kSubnetAnycast6 = "2001:db8:1::"; // the router answers from kRouter6

class Lab {
public:
    // Null, with the reason in whyNot, where the lab cannot be built here.
    static std::unique_ptr<Lab> create(const std::string &script, std::string &whyNot);
    ~Lab();
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;

    // The calling thread lives in the client namespace while this exists.
    class InClient {
    public:
        explicit InClient(const Lab &lab);
        ~InClient();
        InClient(const InClient &) = delete;
        InClient &operator=(const InClient &) = delete;
        [[nodiscard]] bool entered() const { return entered_; }

    private:
        int home_ = -1;
        bool entered_ = false;
    };

    [[nodiscard]] std::string namespaceName(char which) const { return name_ + "-" + which; }
    // Runs a program inside one of the lab's namespaces ('c', 'r', 'f', 's'); see run().
    [[nodiscard]] bool runIn(char which, std::vector<std::string> args, std::string &output) const;

private:
    Lab(std::string script, std::string name) : script_(std::move(script)), name_(std::move(name)) {}
    std::string script_;
    std::string name_;
};

// Runs a program found on PATH with its output (stdout and stderr) collected;
// true when it exited with 0.
[[nodiscard]] bool run(std::vector<std::string> args, std::string &output);

// Whether this thread may open a raw ICMP socket in its namespace.
[[nodiscard]] bool canOpenRawSocket();

// CI has root and namespaces: there a missing lab is a failure, not a reason to skip.
[[nodiscard]] bool labRequired();

// Another program on the client: it watches the echo requests that leave the client's
// link (a packet socket) and answers each with traffic that is not the answer, from a
// thread of its own in the client namespace. Its own packets carry data no request has.
class Mimic {
public:
    enum class Mode {
        // Without pause until stopped, addressed to the client: replies with the request's
        // identifier and the sequence and data of the request before it, or with other
        // data, and errors that quote a request with its identifier and sequence but
        // another destination or other data.
        Flood,
        // The same flood addressed past the client to the router: the same load on the
        // machine, and nothing of it reaches the client's sockets.
        Decoy,
        // Once per request, through the network: a request with the same identifier and
        // sequence to the unreachable net, one with TTL 1 to the far host, and one with
        // TTL 1 to the same target but other data; each comes back as a real ICMP error.
        ForeignErrors,
    };
    Mimic(const Lab &lab, Mode mode);
    ~Mimic();
    Mimic(const Mimic &) = delete;
    Mimic &operator=(const Mimic &) = delete;

    // Whether its sockets opened and it watches; why not otherwise.
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string &whyNot() const { return whyNot_; }
    [[nodiscard]] uint64_t requestsSeen() const { return seen_.load(); }
    [[nodiscard]] uint64_t packetsSent() const { return sent_.load(); }

private:
    void run();

    const Lab &lab_;
    Mode mode_;
    bool ready_ = false;
    std::string whyNot_;
    int sniffer_ = -1;
    int sender_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> seen_{0};
    std::atomic<uint64_t> sent_{0};
    std::vector<std::thread> threads_;
};

} // namespace echolab
