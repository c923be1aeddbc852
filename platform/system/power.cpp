/*
 * Emulates the Windows token and privilege calls on in-memory maps and turns a reboot request into
 * a D-Bus call to logind. A caller opens a token, looks up a privilege's LUID, passes both to
 * AdjustTokenPrivileges and closes the token; the handle carries only the access rights asked for
 * at opening. Privilege state belongs to the service object, so a change made through one token
 * shows through the others. The reboot path shares none of this state and ends in the BusSender
 * given at construction.
 */
#include "system/power.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <cstring>
#include <strings.h>

namespace platform {

namespace {

// Packs a LUID into one map key, HighPart in the upper 32 bits: {19, 0} becomes 19.
// AdjustTokenPrivileges splits keys back the same way, so the two must change together.
constexpr uint64_t key(const LUID &luid)
{
    return (uint64_t(uint32_t(luid.HighPart)) << 32) | luid.LowPart;
}

// The privileges a process can name here, with their Windows LUIDs.
struct KnownPrivilege {
    const char *name;
    LUID luid;
};
constexpr KnownPrivilege knownPrivileges[] = {
    {SE_SHUTDOWN_NAME, {19, 0}},
};

bool sendOnSystemBus(const BusCall &call)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message =
        QDBusMessage::createMethodCall(call.service, call.path, call.interface, call.member);
    message.setArguments(call.arguments);
    // Blocks the calling thread until logind answers or the call times out. An error reply, such
    // as a refusal by polkit, is not a ReplyMessage and so counts as failure.
    return bus.call(message, QDBus::Block).type() == QDBusMessage::ReplyMessage;
}

} // namespace

BusCall LogindRebootCall()
{
    return {QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Reboot"),
            {QVariant(false)}};
}

LinuxPowerService::LinuxPowerService() : LinuxPowerService(sendOnSystemBus) {}

LinuxPowerService::LinuxPowerService(BusSender sender) : sender_(std::move(sender))
{
    // Every known privilege gets an entry, switched off. AdjustTokenPrivileges treats a missing
    // entry as an unknown privilege and fails.
    for (const KnownPrivilege &p : knownPrivileges)
        privileges_[key(p.luid)] = false;
}

BOOL LinuxPowerService::OpenProcessToken(uint32_t desiredAccess, HANDLE *token)
{
    if (!token)
        return 0;
    const HANDLE handle = nextHandle_;
    nextHandle_ += 4;
    tokens_[handle] = desiredAccess;
    *token = handle;
    return 1;
}

BOOL LinuxPowerService::LookupPrivilegeValue(const char *systemName, const char *name, LUID *luid)
{
    if ((systemName && *systemName) || !name || !luid)
        return 0;
    for (const KnownPrivilege &p : knownPrivileges) {
        // Privilege names compare case-insensitively on Windows.
        if (strcasecmp(p.name, name) == 0) {
            *luid = p.luid;
            return 1;
        }
    }
    return 0;
}

BOOL LinuxPowerService::AdjustTokenPrivileges(HANDLE token, BOOL disableAllPrivileges,
                                              const TOKEN_PRIVILEGES *newState,
                                              uint32_t bufferLength,
                                              TOKEN_PRIVILEGES *previousState,
                                              uint32_t *returnLength)
{
    const auto open = tokens_.find(token);
    if (open == tokens_.end())
        return 0;
    // Reading back the previous state needs TOKEN_QUERY as well, so a token opened with
    // TOKEN_ADJUST_PRIVILEGES alone fails once previousState is given.
    uint32_t needed = TOKEN_ADJUST_PRIVILEGES;
    if (previousState)
        needed |= TOKEN_QUERY;
    if ((open->second & needed) != needed)
        return 0;

    // What would change, checked in full before anything does.
    std::map<uint64_t, bool> changes;
    if (disableAllPrivileges) {
        for (const auto &[luid, enabled] : privileges_)
            if (enabled)
                changes[luid] = false;
    } else {
        if (!newState || newState->PrivilegeCount > 1)
            return 0;
        if (newState->PrivilegeCount == 1) {
            const auto known = privileges_.find(key(newState->Luid));
            if (known == privileges_.end())
                return 0;
            const bool enable = (newState->Attributes & SE_PRIVILEGE_ENABLED) != 0;
            // Only real differences are recorded: enabling a privilege that is already on succeeds
            // with an empty change set, and previousState then reports a count of 0.
            if (known->second != enable)
                changes[known->first] = enable;
        }
    }
    if (changes.size() > 1)
        return 0; // the previous state could not be told in one record

    // The count field alone takes 4 bytes and one record adds 12, so the length is 4 without a
    // change and 16 with one.
    const uint32_t length = uint32_t(offsetof(TOKEN_PRIVILEGES, Luid)) +
                            uint32_t(changes.size()) *
                                uint32_t(sizeof(TOKEN_PRIVILEGES) - offsetof(TOKEN_PRIVILEGES, Luid));
    if (previousState) {
        // Set before the size check, so a caller whose buffer is too small still learns the size
        // needed, with no privilege changed.
        if (returnLength)
            *returnLength = length;
        if (bufferLength < length)
            return 0;
        std::memset(previousState, 0, length);
        previousState->PrivilegeCount = uint32_t(changes.size());
        for (const auto &[luid, enable] : changes) {
            previousState->Luid = {uint32_t(luid), int32_t(uint32_t(luid >> 32))};
            // The map holds the new state, so the old one is its opposite. Passing this record
            // back as newState undoes the change.
            previousState->Attributes = enable ? 0 : SE_PRIVILEGE_ENABLED;
        }
    }
    for (const auto &[luid, enable] : changes)
        privileges_[luid] = enable;
    return 1;
}

BOOL LinuxPowerService::CloseHandle(HANDLE handle)
{
    return tokens_.erase(handle) ? 1 : 0;
}

BOOL LinuxPowerService::ExitWindowsEx(uint32_t flags, uint32_t)
{
    // logind and polkit decide who may reboot; the table above is not consulted.
    if ((flags & ~(EWX_FORCE | EWX_FORCEIFHUNG)) != EWX_REBOOT)
        return 0;
    return sender_ && sender_(LogindRebootCall()) ? 1 : 0;
}

bool LinuxPowerService::IsPrivilegeEnabled(const LUID &luid) const
{
    const auto known = privileges_.find(key(luid));
    return known != privileges_.end() && known->second;
}

namespace {
PowerService &defaultService()
{
    static LinuxPowerService service;
    return service;
}
} // namespace

Seam<PowerService> &powerSeam()
{
    static Seam<PowerService> seam(defaultService);
    return seam;
}

PowerService &powerService()
{
    return powerSeam().get();
}

} // namespace platform
