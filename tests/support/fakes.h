#pragma once
// Fakes of the outside services that every test area needs.
#include "platform/dialogs.h"

#include <QDir>
#include <QStringList>
#include <deque>
#include <functional>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace testsupport {

// Records every message box and answers confirmations from a script.
class FakeDialogs : public platform::DialogService {
public:
    FakeDialogs() { platform::setDialogService(this); }
    ~FakeDialogs() override { platform::setDialogService(nullptr); }
    void showMessage(QWidget *, const QString &text) override { messages.append(text); }
    bool confirmYesNo(QWidget *, const QString &text) override
    {
        questions.append(text);
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    QStringList messages;
    QStringList questions;
    std::deque<bool> answers;
};

// Empties the test binary's config directory now and when the scope ends.
class CleanConfigDir {
public:
    CleanConfigDir() { clean(); }
    ~CleanConfigDir() { clean(); }
    static QString path();
    static void clean();
};

// Replaces the DPI source for the scope.
class FakeDpi {
public:
    explicit FakeDpi(int dpi);
    ~FakeDpi();
};

} // namespace testsupport
