#pragma once
// The guard at every entry from the event loop (click, key, posted event, timer): each
// runs its handler through Guarded, so no exception reaches Qt. Guarded also counts the
// handlers on the stack, so that work which must not run under one (destroying the
// window it belongs to) waits until they have returned.
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

namespace platform {

// Tells the user what the exception in flight says, through the report set below.
void ReportException(const std::exception_ptr &error) noexcept;

// Shows a report's text (UTF-8). The widgets part sets its message box when the
// library loads; where none is set, the text goes to standard error.
using ErrorReport = void (*)(std::string_view text);
void SetErrorReport(ErrorReport report) noexcept;

// Marks a handler as running for its lifetime; the last one to end runs what
// AfterHandlers queued.
class HandlerScope {
public:
    HandlerScope() noexcept;
    ~HandlerScope();
    HandlerScope(const HandlerScope &) = delete;
    HandlerScope &operator=(const HandlerScope &) = delete;
};

// True while a handler runs on this thread.
[[nodiscard]] bool InHandler() noexcept;

// Runs fn now when no handler runs, else once the last one has returned.
void AfterHandlers(std::function<void()> fn);

template <class Fn>
void Guarded(Fn &&fn) noexcept
{
    const HandlerScope scope;
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        ReportException(std::current_exception());
    }
}

} // namespace platform
