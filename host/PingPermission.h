#pragma once
// Why a page could not be created, told to the user: most often the kernel gives
// this account neither a ping socket nor a raw socket, which the page says itself.
#include <QString>
#include <cstdint>

class QMessageBox;
class QWidget;

// net.ipv4.ping_group_range: the groups allowed ping sockets; empty when low > high,
// the kernel's default "1 0".
struct PingGroupRange {
    uint32_t low = 1;
    uint32_t high = 0;
    [[nodiscard]] bool empty() const { return low > high; }
};
// This network namespace's range; empty when it cannot be read.
[[nodiscard]] PingGroupRange CurrentPingGroupRange();
// The smallest range that holds current and gid: setting it takes no group's ping away.
[[nodiscard]] PingGroupRange WidenedPingGroupRange(PingGroupRange current, uint32_t gid);

// The explanation in the page's language (1 = English): the command that widens
// the current range to take in group gid, a file for /etc/sysctl.d (the example
// when there is one, else the line to put there), and the capability for program
// unless program is empty.
[[nodiscard]] QString PingPermissionText(int32_t languageId, uint32_t gid, PingGroupRange current,
                                         const QString &program, const QString &example);
// The example sysctl file beside the running copy (installed or built), or empty.
[[nodiscard]] QString SysctlExample();
// Whether a capability on the running program would let it start: the loader of a
// program with capabilities ignores $ORIGIN run paths, so the directory of our
// private libraries must be one that it searches anyway.
[[nodiscard]] bool CapabilityWouldWork();
[[nodiscard]] bool IsSystemLibraryDirectory(const QString &directory, const QStringList &configured);
// The explanation when the page failed for another reason than permission to ping,
// with the page's own reason (PinvaleCreateErrorText) on a line of its own.
[[nodiscard]] QString PageFailedText(int32_t languageId, const QString &caption, const QString &reason);
// What the user is told after a ModulCreate that brought no page up, from the reason
// the page gave (PinvaleCreateError).
[[nodiscard]] QString MissingPageText(int32_t languageId, const QString &caption);

// The box the window shows; its text can be selected, so the commands can be copied.
[[nodiscard]] QMessageBox *MissingPageBox(QWidget *parent, const QString &text);

// Tells the user why no page came up: a message box where there is a screen,
// standard error where there is none (offscreen or minimal platform).
void ExplainMissingPage(QWidget *parent, int32_t languageId, const QString &caption);
