#pragma once
// The echo service (what icmp.dll gives on Windows), over Linux ICMP sockets.
// The calls keep their Windows names and contracts; the last error is per thread.
#include "core/handles.h"
#include "core/seam.h"

#include <cstdint>
#include <netinet/in.h>

namespace platform {

inline constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
inline constexpr uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// IP status codes of the echo service.
enum : uint32_t {
    IP_SUCCESS = 0,
    IP_BUF_TOO_SMALL = 11001,
    IP_DEST_NET_UNREACHABLE = 11002,
    IP_DEST_HOST_UNREACHABLE = 11003,
    IP_DEST_PROT_UNREACHABLE = 11004,
    IP_DEST_PORT_UNREACHABLE = 11005,
    IP_NO_RESOURCES = 11006,
    IP_BAD_OPTION = 11007,
    IP_HW_ERROR = 11008,
    IP_PACKET_TOO_BIG = 11009,
    IP_REQ_TIMED_OUT = 11010,
    IP_BAD_REQ = 11011,
    IP_BAD_ROUTE = 11012,
    IP_TTL_EXPIRED_TRANSIT = 11013,
    IP_TTL_EXPIRED_REASSEM = 11014,
    IP_PARAM_PROBLEM = 11015,
    IP_SOURCE_QUENCH = 11016,
    IP_OPTION_TOO_BIG = 11017,
    IP_BAD_DESTINATION = 11018,
    IP_ADDR_DELETED = 11019,
    IP_SPEC_MTU_CHANGE = 11020,
    IP_MTU_CHANGE = 11021,
    IP_GENERAL_FAILURE = 11050,
    IP_PENDING = 11255,
};

// Win32 errors the service leaves besides the IP status codes.
enum : uint32_t {
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_PARAMETER = 87,
    // No IPv6 on this system: a kernel without it, or with it switched off on every
    // link, as in many containers (WinSock's "address family not supported").
    WSAEAFNOSUPPORT = 10047,
};

#pragma pack(push, 1)
struct IP_OPTION_INFORMATION {
    uint8_t Ttl;
    uint8_t Tos;
    uint8_t Flags;
    uint8_t OptionsSize;
    uint32_t OptionsData; // offset; no options are sent
};

// The 32-bit layout. Data and OptionsData are offsets into the reply buffer.
struct ICMP_ECHO_REPLY {
    uint32_t Address;
    uint32_t Status;
    uint32_t RoundTripTime;
    uint16_t DataSize;
    uint16_t Reserved;
    uint32_t Data;
    IP_OPTION_INFORMATION Options;
};

struct IPV6_ADDRESS_EX {
    uint16_t sin6_port;
    uint32_t sin6_flowinfo;
    uint16_t sin6_addr[8];
    uint32_t sin6_scope_id;
};
#pragma pack(pop)
static_assert(sizeof(IP_OPTION_INFORMATION) == 8);
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);
static_assert(sizeof(IPV6_ADDRESS_EX) == 26);

// Windows' record ends after RoundTripTime. Options is ours: the reply's hop limit
// as Ttl and its traffic class as Tos, as ICMP_ECHO_REPLY reports them for IPv4.
// The echoed data follows the record.
struct ICMPV6_ECHO_REPLY {
    IPV6_ADDRESS_EX Address;
    uint32_t Status;
    uint32_t RoundTripTime;
    IP_OPTION_INFORMATION Options;
};
static_assert(sizeof(ICMPV6_ECHO_REPLY) == 44);

class EchoService {
public:
    virtual ~EchoService() = default;
    virtual HANDLE IcmpCreateFile() = 0;
    virtual bool IcmpCloseHandle(HANDLE handle) = 0;
    virtual uint32_t IcmpSendEcho(HANDLE handle, uint32_t destination, const void *requestData,
                                  uint16_t requestSize, const IP_OPTION_INFORMATION *options,
                                  void *replyBuffer, uint32_t replySize, uint32_t timeoutMs) = 0;
    // The ICMPv6 counterparts; a handle serves the family it was opened for. Only the
    // synchronous form: no event or APC routine. The kernel picks the source address,
    // so source must be null or unspecified. Ttl is the hop limit; Flags mean nothing.
    virtual HANDLE Icmp6CreateFile() = 0;
    virtual uint32_t Icmp6SendEcho2(HANDLE handle, const sockaddr_in6 *source, const sockaddr_in6 *destination,
                                    const void *requestData, uint16_t requestSize,
                                    const IP_OPTION_INFORMATION *options, void *replyBuffer,
                                    uint32_t replySize, uint32_t timeoutMs) = 0;
};

// The service in use: Linux ICMP sockets unless replaced through echoSeam().
EchoService &echoService();
Seam<EchoService> &echoSeam();

// Which socket the real service opens. Automatic tries the ping socket first and
// falls back to the raw socket; tests force one kind to exercise both.
enum class EchoSocketKind { Automatic, Ping, Raw };
void setEchoSocketKind(EchoSocketKind kind);
// The kind behind an open handle of the real service (Automatic if unknown).
[[nodiscard]] EchoSocketKind echoSocketKindOf(HANDLE handle);

[[nodiscard]] uint32_t GetLastError();
void SetLastError(uint32_t code);

} // namespace platform
