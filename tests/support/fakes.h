#pragma once
// Fakes of the outside services that every test area needs.
#include "widgets/dialogs.h"
#include "system/messages.h"
#include "widgets/screen.h"

#include <QDir>
#include <QWidget>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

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
    FakeDialogs() : installed_(platform::dialogSeam(), *this) {}
    void showMessage(QWidget *, const QString &text) override
    {
        messages.append(text);
        if (onMessage)
            onMessage(); // runs where the real box would run its event loop
    }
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
    std::function<void()> onMessage;

private:
    platform::ScopedService<platform::DialogService> installed_;
};

// Empties the test binary's config directory now and when the scope ends.
class CleanConfigDir {
public:
    CleanConfigDir() { clean(); }
    ~CleanConfigDir() { clean(); }
    static QString path();
    static void clean();
};

// A top-level window that keeps every host message ("Morvane") it receives.
class HostRecorder : public QWidget {
public:
    struct Message {
        int32_t command, argument;
        bool operator==(const Message &) const = default;
    };
    HostRecorder() : id_(PinvaleHostMessage())
    {
        setObjectName(QStringLiteral("HostRecorder"));
    }
    bool event(QEvent *e) override
    {
        if (const PinvaleMessage *m = PinvaleMessage::from(e, id_)) {
            received.push_back({m->wParam(), m->lParam()});
            if (onMessage)
                onMessage();
            return true;
        }
        return QWidget::event(e);
    }
    std::vector<Message> received;
    std::function<void()> onMessage;

private:
    uint32_t id_;
};

// Replaces the DPI source for the scope.
class FakeDpi : public platform::DpiSource {
public:
    explicit FakeDpi(int dpi) : dpi_(dpi), installed_(platform::dpiSeam(), *this) {}
    int logPixelsX() override { return dpi_; }

private:
    int dpi_;
    platform::ScopedService<platform::DpiSource> installed_;
};

// Runs the event loop until done() holds or ms have passed; whether it holds.
[[nodiscard]] bool waitFor(const std::function<bool()> &done, int ms = 5000);

// While it lives, the calling thread meets file permissions as an ordinary user does,
// even as root (CI runs as root): the capabilities that override them leave its
// effective set, and come back when it ends.
class PermissionsApply {
public:
    PermissionsApply();
    ~PermissionsApply();
    PermissionsApply(const PermissionsApply &) = delete;
    PermissionsApply &operator=(const PermissionsApply &) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    void *saved_ = nullptr; // cap_t of the thread before
    bool ok_ = false;
};

} // namespace testsupport
