#pragma once
// TICMP: ICMP echo requests to one IPv4 or IPv6 host through the system's echo service.
#include "core/exceptions.h"
#include "network/icmpapi.h"
#include "core/method.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>

class QObject;

class TICMPException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

class TICMP {
public:
    using TNoticeHook = platform::TMethod<void(TICMP *Sender, const std::string &Msg)>;
    using TSendingHook = platform::TMethod<void(TICMP *Sender)>;
    using TRepliedHook = platform::TMethod<void(TICMP *Sender, int32_t ReplyCount)>;

    TICMP();   // Create; raises TICMPException
    ~TICMP();  // Destroy
    TICMP(const TICMP &) = delete;
    TICMP &operator=(const TICMP &) = delete;

    [[nodiscard]] const std::string &Address() const { return Address_; }
    void SetAddress(const std::string &value);

    int32_t Size = 56;
    int32_t Timeout = 4000;
    int32_t TTL = 64;
    int32_t Flags = 0;

    TNoticeHook OnNotice;
    TSendingHook OnSending;
    TRepliedHook OnReplied;

    [[nodiscard]] int32_t SendEcho();
    [[nodiscard]] std::string ErrorText() const;

    [[nodiscard]] const std::string &ResolvedName() const { return ResolvedName_; }
    [[nodiscard]] const std::string &ResolvedAddress() const { return ResolvedAddress_; }
    [[nodiscard]] const platform::ICMP_ECHO_REPLY &LastReply() const { return LastReply_; }
    [[nodiscard]] uint32_t ErrorNumber() const { return ErrorNumber_; }
    [[nodiscard]] bool IsResolved() const { return IsResolved_; }
    [[nodiscard]] uint32_t TargetIP() const { return TargetIP_; }
    // An IPv6 target leaves TargetIP at INADDR_NONE.
    [[nodiscard]] bool TargetIsIPv6() const { return TargetIsIPv6_; }
    // Of the last SendEcho: whether its request left the machine (a reply, a timeout,
    // or an ICMP error that someone on the network sent back), the microseconds from
    // the send to the reply, and the wall-clock time the request went out.
    [[nodiscard]] bool RequestLeft() const { return RequestLeft_; }
    [[nodiscard]] uint32_t RoundTripMicroseconds() const { return RoundTripMicroseconds_; }
    [[nodiscard]] std::chrono::system_clock::time_point SentAt() const { return SentAt_; }

private:
    void ResolveTarget();
    void Destroy() noexcept;

    platform::HANDLE EchoHandle_ = platform::INVALID_HANDLE_VALUE;
    platform::HANDLE EchoHandle6_ = platform::INVALID_HANDLE_VALUE; // opened for the first IPv6 target
    platform::ICMP_ECHO_REPLY LastReply_{};
    std::string Address_;
    std::string ResolvedName_;
    std::string ResolvedAddress_;
    uint32_t TargetIP_ = 0;
    sockaddr_in6 TargetIP6_{};
    bool TargetIsIPv6_ = false;
    uint32_t ErrorNumber_ = 0;
    bool IsResolved_ = false;
    bool RequestLeft_ = false;
    uint32_t RoundTripMicroseconds_ = 0;
    std::chrono::system_clock::time_point SentAt_{};
};
