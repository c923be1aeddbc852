#pragma once
// Window messages: a process-wide table of registered names, and the event that
// carries a message (id, wParam, lParam) to a widget or object.
#include <QEvent>
#include <lintaro/pinvale.h>
#include <QString>
#include <cstdint>

class QObject;

namespace platform {

// Same name, same id, for every caller in the process; 0 when no id is left.
[[nodiscard]] uint32_t RegisterWindowMessage(const QString &name);

// Message numbers below 0xC000 (WM_USER + n) are private to one receiver and travel
// as this one event type; registered messages travel as their own id.
[[nodiscard]] QEvent::Type privateMessageEventType();

// One message class for host messages and private ones; the published header
// defines it, so a host's messages and the page's are the same type.
using WindowMessage = ::PinvaleMessage;

// Sends the message synchronously to every top-level widget, hidden ones included.
void BroadcastMessage(uint32_t message, int32_t wParam, int32_t lParam);

// Queues the message for the receiver's thread; thread-safe.
void PostMessage(QObject *receiver, uint32_t message, int32_t wParam, int32_t lParam);

} // namespace platform
