#include "icmp.h"

#include "network/address.h"
#include "network/lookup.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

// The echo data starts with this text; the rest of the request is spaces.
constexpr char kEchoText[] = "Lintaro IP-Ping echo request, data 0123456789";
static_assert(sizeof kEchoText - 1 == 45);

constexpr int32_t kReplyRecordSize = sizeof(ICMP_ECHO_REPLY);

// One buffer of a send, filled with one byte value: inside the object for the usual
// sizes, so an echo costs no allocation, on the heap beyond.
class SendBuffer {
public:
    SendBuffer(size_t size, uint8_t fill) : heap_(size > sizeof local_ ? size : 0, fill)
    {
        data_ = heap_.empty() ? local_ : heap_.data();
        std::memset(data_, fill, std::min(size, sizeof local_));
    }
    SendBuffer(const SendBuffer &) = delete;
    SendBuffer &operator=(const SendBuffer &) = delete;
    [[nodiscard]] uint8_t *data() { return data_; }

private:
    uint8_t local_[256];
    std::vector<uint8_t> heap_;
    uint8_t *data_;
};

} // namespace

TICMP::TICMP()
{
    // Starting WinSock and loading icmp.dll have no counterpart here: only the handle can fail.
    EchoHandle_ = echoService().IcmpCreateFile();
    if (EchoHandle_ == INVALID_HANDLE_VALUE) {
        Destroy();
        throw TICMPException("Unable to get ping handle");
    }
}

TICMP::~TICMP()
{
    Destroy();
}

void TICMP::Destroy() noexcept
{
    for (HANDLE *handle : {&EchoHandle_, &EchoHandle6_}) {
        if (*handle != INVALID_HANDLE_VALUE) {
            (void)echoService().IcmpCloseHandle(*handle);
            *handle = INVALID_HANDLE_VALUE;
        }
    }
}

void TICMP::SetAddress(const std::string &value)
{
    if (value == Address_)
        return;
    Address_ = value;
    IsResolved_ = false;
}

void TICMP::ResolveTarget()
{
    const AddressLiteral literal = ParseAddressLiteral(Address_);
    TargetIP_ = literal.family == AF_INET ? literal.ipv4 : INADDR_NONE_VALUE;
    TargetIP6_ = literal.ipv6;
    TargetIsIPv6_ = literal.family == AF_INET6;
    if (literal.family != AF_UNSPEC) {
        ResolvedName_ = Address_;
    } else {
        HostEntry entry;
        SetLastError(uint32_t(ResolveHostBlocking(Address_, entry)));
        if (GetLastError() != 0) {
            ErrorNumber_ = GetLastError();
            OnNotice(this, "Unable to resolve " + Address_);
            return;
        }
        if (!entry.addresses.empty()) {
            TargetIP_ = entry.addresses.front();
        } else {
            TargetIsIPv6_ = true;
            TargetIP6_ = {};
            TargetIP6_.sin6_family = AF_INET6;
            TargetIP6_.sin6_addr = entry.addresses6.front();
        }
        ResolvedName_ = entry.officialName;
    }
    ResolvedAddress_ = TargetIsIPv6_ ? Address6Text(TargetIP6_) : Address4Text(TargetIP_);
    IsResolved_ = true;
}

int32_t TICMP::SendEcho()
{
    ErrorNumber_ = 0;
    RequestLeft_ = false;
    RoundTripMicroseconds_ = 0;
    SentAt_ = {};
    if (!IsResolved_)
        ResolveTarget();
    if (!TargetIsIPv6_ && TargetIP_ == INADDR_NONE_VALUE) {
        ErrorNumber_ = IP_BAD_DESTINATION;
        OnNotice(this, "Invalid host address");
        return 0;
    }
    if (TargetIsIPv6_ && EchoHandle6_ == INVALID_HANDLE_VALUE) {
        EchoHandle6_ = echoService().Icmp6CreateFile();
        // A system without IPv6 is reported in the reply, as a send that failed.
        if (EchoHandle6_ == INVALID_HANDLE_VALUE && GetLastError() != WSAEAFNOSUPPORT)
            throw TICMPException("Unable to get ping handle");
    }

    const int32_t size = Size;
    if (size > INT32_MAX - kReplyRecordSize)
        throw EIntOverflow();
    if (size < 0)
        throw ERangeError();
    const int32_t replySize = size + kReplyRecordSize;

    // A request above 65535 bytes is refused below before it is sent, so its
    // buffers are not worth allocating.
    const bool sendable = size <= 0xFFFF;
    // The IPv6 service writes its own, longer record in front of the echoed data.
    const int32_t serviceReplySize =
        TargetIsIPv6_ && sendable ? size + int32_t(sizeof(ICMPV6_ECHO_REPLY)) : replySize;
    SendBuffer request(sendable ? size_t(size) : 0, ' ');
    SendBuffer reply(sendable ? size_t(serviceReplySize) : 0, 0);
    std::copy_n(kEchoText, std::min<size_t>(sendable ? size_t(size) : 0, 45), request.data());

    OnSending(this);

    IP_OPTION_INFORMATION options{};
    auto inByte = [](int32_t value) { return value >= 0 && value <= 0xFF; };
    if (!inByte(TTL) || !inByte(Flags) || Timeout < 0 || !sendable)
        throw ERangeError();
    options.Ttl = uint8_t(TTL);
    options.Flags = uint8_t(Flags);

    uint32_t replies;
    bool answered; // someone sent something back: a reply or an ICMP error
    // The service's own figure is whole milliseconds; a summary wants microseconds.
    SentAt_ = std::chrono::system_clock::now();
    const auto sent = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point returned;
    if (!TargetIsIPv6_) {
        replies = echoService().IcmpSendEcho(EchoHandle_, TargetIP_, request.data(), uint16_t(size), &options,
                                             reply.data(), uint32_t(replySize), uint32_t(Timeout));
        returned = std::chrono::steady_clock::now();
        ErrorNumber_ = GetLastError();
        std::memcpy(&LastReply_, reply.data(), sizeof LastReply_);
        answered = LastReply_.Address != 0;
    } else if (EchoHandle6_ == INVALID_HANDLE_VALUE) {
        replies = 0; // nothing was handed to the system
        returned = sent;
        answered = false;
        SentAt_ = {};
        ErrorNumber_ = WSAEAFNOSUPPORT;
        LastReply_ = {};
        LastReply_.Status = WSAEAFNOSUPPORT;
    } else {
        replies = echoService().Icmp6SendEcho2(EchoHandle6_, nullptr, &TargetIP6_, request.data(), uint16_t(size),
                                               &options, reply.data(), uint32_t(serviceReplySize),
                                               uint32_t(Timeout));
        returned = std::chrono::steady_clock::now();
        ErrorNumber_ = GetLastError();
        // The IPv4 record, less the sender's address, which does not fit in it: a
        // reply echoes exactly our data, and the hop limit stands for the TTL.
        ICMPV6_ECHO_REPLY record;
        std::memcpy(&record, reply.data(), sizeof record);
        uint16_t from[8];
        std::memcpy(from, record.Address.sin6_addr, sizeof from);
        answered = std::any_of(std::begin(from), std::end(from), [](uint16_t part) { return part != 0; });
        LastReply_ = {};
        LastReply_.Status = record.Status;
        LastReply_.RoundTripTime = record.RoundTripTime;
        LastReply_.DataSize = replies > 0 ? uint16_t(size) : 0;
        LastReply_.Data = kReplyRecordSize;
        LastReply_.Options = record.Options;
    }
    // Without a reply, only a timeout or an error from whoever sent one back shows that
    // the request went out: a send the system refused has no sender.
    RequestLeft_ = replies > 0 || ErrorNumber_ == IP_REQ_TIMED_OUT || answered;
    if (replies > 0)
        RoundTripMicroseconds_ = uint32_t(std::clamp<int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(returned - sent).count(), 0, UINT32_MAX));
    OnReplied(this, int32_t(replies));
    return int32_t(replies);
}

std::string TICMP::ErrorText() const
{
    switch (ErrorNumber_) {
    case IP_SUCCESS: return "No error";
    case IP_BUF_TOO_SMALL: return "Buffer too small";
    case IP_DEST_NET_UNREACHABLE: return "Destination network unreachable";
    case IP_DEST_HOST_UNREACHABLE: return "Destination host unreachable";
    case IP_DEST_PROT_UNREACHABLE: return "Destination protocol unreachable";
    case IP_DEST_PORT_UNREACHABLE: return "Destination port unreachable";
    case IP_NO_RESOURCES: return "No resources";
    case IP_BAD_OPTION: return "Bad option";
    case IP_HW_ERROR: return "Hardware error";
    case IP_PACKET_TOO_BIG: return "Packet too big";
    case IP_REQ_TIMED_OUT: return "Request timed out";
    case IP_BAD_REQ: return "Bad request";
    case IP_BAD_ROUTE: return "Bad route";
    case IP_TTL_EXPIRED_TRANSIT: return "TTL expired in transit";
    case IP_TTL_EXPIRED_REASSEM: return "TTL expired in reassembly";
    case IP_PARAM_PROBLEM: return "Parameter problem";
    case IP_SOURCE_QUENCH: return "Source quench";
    case IP_OPTION_TOO_BIG: return "Option too big";
    case IP_BAD_DESTINATION: return "Bad Destination";
    case IP_ADDR_DELETED: return "Address deleted";
    case IP_SPEC_MTU_CHANGE: return "Spec MTU change";
    case IP_MTU_CHANGE: return "MTU change";
    case IP_GENERAL_FAILURE: return "General failure";
    case IP_PENDING: return "Pending";
    case WSAEAFNOSUPPORT: return "IPv6 is not available on this system";
    default: return "ICMP error #" + std::to_string(ErrorNumber_);
    }
}
