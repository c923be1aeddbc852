#pragma once
// The namespace lab of echo_lab.sh, owned by one process: built on creation, torn
// down on destruction, and entered per thread so sockets open inside the client.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace echolab {

// Addresses in the lab, in network byte order.
uint32_t address(const char *dotted);
inline const char *const kRouter = "198.18.1.1";
inline const char *const kFarHost = "198.18.2.2";
inline const char *const kSilentHost = "198.18.3.2";
inline const char *const kUnreachable = "198.18.9.9";
inline constexpr int kFarLinkMtu = 1280;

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

} // namespace echolab
