/*
 * Turns a captured exception into text and shows it once the catch block has ended.
 */
#include "platform/errorreport.h"

#include "platform/dialogs.h"

#include <QString>
#include <new>
#include <stdexcept>

namespace platform {

void ReportException(const std::exception_ptr &error) 
{
    QString text;
    try {
        // Rethrowing recovers the type; error must not be null. bad_alloc derives from
        // std::exception, so it is caught first.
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
