#pragma once
// Window messages: a process-wide table of registered names, and the event that
// carries a message (id, wParam, lParam) to a widget or object.
#include <QEvent>
#include <QString>
#include <cstdint>

class QObject;

namespace platform {

// Same name, same id, for every caller in the process; 0 when no id is left.
[[nodiscard]] uint32_t RegisterWindowMessage(const QString &name);

// Message numbers below 0xC000 (WM_USER + n) are private to one receiver and travel
// as this one event type; registered messages travel as their own id.
[[nodiscard]] QEvent::Type privateMessageEventType();

class WindowMessage : public QEvent {
public:
    WindowMessage(uint32_t message, int32_t wParam, int32_t lParam);
    uint32_t message() const { return message_; }
    int32_t wParam() const { return wParam_; }
    int32_t lParam() const { return lParam_; }

private:
    uint32_t message_;
    int32_t wParam_;
    int32_t lParam_;
};

// Sends the message synchronously to every top-level widget, hidden ones included.
void BroadcastMessage(uint32_t message, int32_t wParam, int32_t lParam);

// Queues the message for the receiver's thread; thread-safe.
void PostMessage(QObject *receiver, uint32_t message, int32_t wParam, int32_t lParam);

} // namespace platform
