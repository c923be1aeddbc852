#pragma once
// Why a page could not be created, told to the user: most often the kernel gives
// this account neither a ping socket nor a raw socket.
#include <QString>
#include <cstdint>

class QMessageBox;
class QWidget;

struct EchoSocketAccess {
    int pingError = 0; // errno of opening an ICMP ping socket; 0 = it opened
    int rawError = 0;  // likewise for a raw ICMP socket
    [[nodiscard]] bool canPing() const { return pingError == 0 || rawError == 0; }
};

// Opens (and closes) one socket of each kind, as the echo service would.
[[nodiscard]] EchoSocketAccess ProbeEchoSockets();

// The explanation in the page's language (1 = English): with the command that
// allows ping sockets for group gid, the example sysctl file, and the capability
// for program.
[[nodiscard]] QString PingPermissionText(int32_t languageId, unsigned gid, const QString &program,
                                         const QString &example);
// The example sysctl file of an installed tree, else its place in the sources.
[[nodiscard]] QString SysctlExample();
// The explanation when the sockets open and the page failed all the same.
[[nodiscard]] QString PageFailedText(int32_t languageId, const QString &caption);

// The box the window shows; its text can be selected, so the commands can be copied.
[[nodiscard]] QMessageBox *MissingPageBox(QWidget *parent, const QString &text);

// Tells the user why no page came up: a message box where there is a screen,
// standard error where there is none (offscreen or minimal platform).
void ExplainMissingPage(QWidget *parent, int32_t languageId, const QString &caption);
