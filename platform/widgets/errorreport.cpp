#include "widgets/errorreport.h"

#include "widgets/dialogs.h"

#include <QString>
#include <new>
#include <vector>
#include <stdexcept>

namespace platform {

namespace {
thread_local int handlerDepth = 0;
thread_local std::vector<std::function<void()>> afterHandlers;
} // namespace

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

void ReportException(const std::exception_ptr &error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        text = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    try {
        ShowMessage(text);
    } catch (...) {
        // Nothing is left to report a failing report to.
    }
}

} // namespace platform
