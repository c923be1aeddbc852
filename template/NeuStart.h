#pragma once
// The restart prompt's helpers: switching the shutdown privilege and asking for
// the restart with it. TfrmTippTemplate::NeuStart is their one caller.
#include <cstdint>
#include <string>

// Switches the privilege on, requests ExitWindowsEx(Flags, 0), switches it off again;
// true only when the privilege went on and the request was accepted.
[[nodiscard]] bool ExitWindowsWithPrivilege(uint32_t Flags);

// True when the adjustment was accepted; whether the account holds the privilege
// is not asked.
[[nodiscard]] bool SwitchTokenPrivilege(const std::string &Name, bool Enable);
