/*
 * Asks the user for a restart and requests it from the system. NeuStart picks the path by the
 * page's Tag: for two system numbers the request goes through ExitWindowsWithPrivilege, which
 * switches the shutdown privilege on around it; otherwise it is made directly. An accepted request
 * closes the page, a refused one shows a message.
 */
#include "NeuStart.h"

#include "widgets/dialogs.h"
#include "system/power.h"
#include "MainTippU.h"

using namespace platform;

namespace {

constexpr int32_t OsTypeWindowsNT = 10;
constexpr int32_t OsTypeWindows2000 = 11;

// Owns the process token for one scope: the destructor closes it on every return path, but only if
// Open succeeded. Copying is barred because two owners would close the same handle twice.
class TokenHandle {
public:
    explicit TokenHandle(PowerService &power) : power_(power) {}
    ~TokenHandle()
    {
        if (open_)
            power_.CloseHandle(handle_);
    }
    TokenHandle(const TokenHandle &) = delete;
    TokenHandle &operator=(const TokenHandle &) = delete;

    [[nodiscard]] bool Open(uint32_t access)
    {
        open_ = power_.OpenProcessToken(access, &handle_) != 0;
        return open_;
    }
    [[nodiscard]] HANDLE get() const { return handle_; }

private:
    PowerService &power_;
    HANDLE handle_ = 0;
    bool open_ = false;
};

} // namespace

bool SwitchTokenPrivilege(const std::string &Name, bool Enable)
{
    // A C string would stop at an inner NUL and name another privilege.
    if (Name.find('\0') != std::string::npos)
        return false;
    PowerService &power = powerService();
    TokenHandle token(power);
    if (!token.Open(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY))
        return false;
    LUID luid{};
    if (!power.LookupPrivilegeValue(nullptr, Name.c_str(), &luid))
        return false;
    // One entry; attributes of 0 switch the privilege off.
    const TOKEN_PRIVILEGES newState{1, luid, Enable ? SE_PRIVILEGE_ENABLED : 0};
    TOKEN_PRIVILEGES previousState{};
    uint32_t returnLength = 0;
    return power.AdjustTokenPrivileges(token.get(), 0, &newState, sizeof previousState,
                                       &previousState, &returnLength) != 0;
}

bool ExitWindowsWithPrivilege(uint32_t Flags)
{
    if (!SwitchTokenPrivilege(SE_SHUTDOWN_NAME, true))
        return false;
    // The result is kept while the privilege is switched off again; a failure of that step does
    // not change the answer.
    const bool accepted = powerService().ExitWindowsEx(Flags, 0) != 0;
    (void)SwitchTokenPrivilege(SE_SHUTDOWN_NAME, false);
    return accepted;
}

void TfrmTippTemplate::NeuStart()
{
    if (!dialogs().confirmYesNo(
            this, QString::fromUtf8("Um diese Änderung zu aktivieren, ist ein Neustart des Systems "
                                    "erforderlich. Soll der Neustart jetzt durchgeführt werden ?")))
        return;
    bool accepted;
    // Any other Tag, including the initial 0, takes the direct request.
    if (Tag() == OsTypeWindowsNT || Tag() == OsTypeWindows2000)
        accepted = ExitWindowsWithPrivilege(EWX_REBOOT);
    else
        accepted = powerService().ExitWindowsEx(EWX_REBOOT, 0) != 0;
    if (accepted)
        close();
    else
        dialogs().showMessage(this, QString::fromUtf8("Das System läßt sich zur Zeit nicht neu "
                                                      "starten. Bitte führen Sie später manuell "
                                                      "einen Neustart durch"));
}
