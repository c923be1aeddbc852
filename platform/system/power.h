#pragma once
// Token privileges and ExitWindowsEx. Privileges are kept in a process-wide table;
// a reboot request goes to systemd-logind over D-Bus, whose policy (polkit) decides.
// The calls keep their Windows names and contracts.
#include "core/handles.h"
#include "core/seam.h"

#include <QString>
#include <QVariantList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace platform {

using BOOL = int32_t;

inline constexpr uint32_t TOKEN_QUERY = 0x0008;
inline constexpr uint32_t TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr uint32_t SE_PRIVILEGE_ENABLED = 0x0002;
inline constexpr uint32_t EWX_REBOOT = 0x0002;
inline constexpr uint32_t EWX_FORCE = 0x0004;
inline constexpr uint32_t EWX_FORCEIFHUNG = 0x0010;
inline constexpr char SE_SHUTDOWN_NAME[] = "SeShutdownPrivilege";

struct LUID {
    uint32_t LowPart;
    int32_t HighPart;
};

#pragma pack(push, 1)
// One privilege only: the record Windows declares with ANYSIZE_ARRAY = 1.
struct TOKEN_PRIVILEGES {
    uint32_t PrivilegeCount;
    LUID Luid;
    uint32_t Attributes;
};
#pragma pack(pop)
static_assert(sizeof(TOKEN_PRIVILEGES) == 16);
static_assert(offsetof(TOKEN_PRIVILEGES, Luid) == 4);
static_assert(offsetof(TOKEN_PRIVILEGES, Attributes) == 12);

class PowerService {
public:
    virtual ~PowerService() = default;
    // Opens the current process's token with the given access rights.
    virtual BOOL OpenProcessToken(uint32_t desiredAccess, HANDLE *token) = 0;
    // systemName must be empty (the local system).
    virtual BOOL LookupPrivilegeValue(const char *systemName, const char *name, LUID *luid) = 0;
    // newState may hold no more than one privilege (the record above). bufferLength is the
    // size of previousState; returnLength, when given, receives the bytes it needs.
    virtual BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges,
                                       const TOKEN_PRIVILEGES *newState, uint32_t bufferLength,
                                       TOKEN_PRIVILEGES *previousState,
                                       uint32_t *returnLength) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    // Non-zero when the request was accepted; the system carries it out afterwards.
    // Only EWX_REBOOT (with or without the force flags) is supported.
    virtual BOOL ExitWindowsEx(uint32_t flags, uint32_t reserved) = 0;
};

// A method call on the system bus, as plain data so that it can be inspected.
struct BusCall {
    QString service;
    QString path;
    QString interface;
    QString member;
    QVariantList arguments;
};

// logind's Reboot, non-interactive: polkit may not ask the user from a plug-in page.
[[nodiscard]] BusCall LogindRebootCall();

// The real service. The bus sender is replaceable so the request itself can be tested
// without reaching the system bus; it returns true when the call got a reply.
class LinuxPowerService final : public PowerService {
public:
    using BusSender = std::function<bool(const BusCall &)>;
    LinuxPowerService();
    explicit LinuxPowerService(BusSender sender);

    BOOL OpenProcessToken(uint32_t desiredAccess, HANDLE *token) override;
    BOOL LookupPrivilegeValue(const char *systemName, const char *name, LUID *luid) override;
    BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges,
                               const TOKEN_PRIVILEGES *newState, uint32_t bufferLength,
                               TOKEN_PRIVILEGES *previousState, uint32_t *returnLength) override;
    BOOL CloseHandle(HANDLE handle) override;
    BOOL ExitWindowsEx(uint32_t flags, uint32_t reserved) override;

    // Whether the privilege is switched on in this process (false for an unknown one).
    [[nodiscard]] bool IsPrivilegeEnabled(const LUID &luid) const;

private:
    BusSender sender_;
    std::map<HANDLE, uint32_t> tokens_;   // open token handle -> granted access
    std::map<uint64_t, bool> privileges_; // LUID -> enabled
    HANDLE nextHandle_ = 4;
};

// The service in use: LinuxPowerService on the system bus unless replaced through powerSeam().
PowerService &powerService();
Seam<PowerService> &powerSeam();

} // namespace platform
