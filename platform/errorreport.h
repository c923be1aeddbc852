#pragma once
// The default error report: every entry from the event loop (click, key, posted
// event, timer) runs its handler through Guarded, so no exception reaches Qt.
#include <exception>
#include <utility>

namespace platform {

// Shows the message of the exception in flight in a message box.
void ReportException(const std::exception_ptr &error);

template <class Fn>
void Guarded(Fn &&fn) noexcept
{
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        ReportException(std::current_exception());
    }
}

} // namespace platform
