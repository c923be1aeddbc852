// The default error report of a program with widgets: the text in a message box.
#include "core/handlers.h"
#include "widgets/dialogs.h"

#include <QString>

namespace platform {

namespace {
void ShowReport(std::string_view text)
{
    ShowMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Set as the library loads, before any handler can run.
[[maybe_unused]] const bool showsReports = (SetErrorReport(&ShowReport), true);
} // namespace

} // namespace platform
