#include "core/handlers.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {
thread_local int handlerDepth = 0;
thread_local std::vector<std::function<void()>> afterHandlers;

void PrintReport(std::string_view text)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

constinit std::atomic<ErrorReport> errorReport{&PrintReport};
} // namespace

void SetErrorReport(ErrorReport report) noexcept
{
    errorReport.store(report ? report : &PrintReport, std::memory_order_release);
}

HandlerScope::HandlerScope() noexcept
{
    ++handlerDepth;
}

HandlerScope::~HandlerScope()
{
    if (--handlerDepth > 0)
        return;
    // What runs here may start handlers of its own and queue more.
    while (!afterHandlers.empty()) {
        std::vector<std::function<void()>> due;
        due.swap(afterHandlers);
        for (auto &fn : due) {
            try {
                fn();
            } catch (...) {
                ReportException(std::current_exception());
            }
        }
    }
}

bool InHandler() noexcept
{
    return handlerDepth > 0;
}

void AfterHandlers(std::function<void()> fn)
{
    if (handlerDepth > 0)
        afterHandlers.push_back(std::move(fn));
    else
        fn();
}

void ReportException(const std::exception_ptr &error) noexcept
{
    const auto report = [](std::string_view text) noexcept {
        try {
            errorReport.load(std::memory_order_acquire)(text);
        } catch (...) {
            // Nothing is left to report a failing report to.
        }
    };
    // Reported inside each handler, where the exception and its text are alive.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        report("Out of memory");
    } catch (const std::exception &e) {
        report(e.what());
    } catch (...) {
        report("Unknown error");
    }
}

} // namespace platform
