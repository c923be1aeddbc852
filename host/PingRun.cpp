#include "host/PingRun.h"

#include "host/HostWindow.h"
#include "platform/dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace {

// Where a run ends: a reply, no reply, or no address for the host.
bool endsTheRun(const QString &line)
{
    return line.startsWith(u"Received ") || line.startsWith(u"Cannot ping host (") ||
           line.startsWith(u"Unknown Host '");
}

// On the command line a message box is a line on standard error, and it ends the run.
class StderrDialogs final : public platform::DialogService {
public:
    explicit StderrDialogs(std::function<void()> onMessage) : onMessage_(std::move(onMessage)) {}
    void showMessage(QWidget *, const QString &text) override
    {
        std::fprintf(stderr, "lintaro: %s\n", qPrintable(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed()));
        onMessage_();
    }
    bool confirmYesNo(QWidget *parent, const QString &text) override
    {
        showMessage(parent, text);
        return false;
    }

private:
    std::function<void()> onMessage_;
};

} // namespace

int RunPingFromPage(PluginLoader &plugin, const QString &host, int32_t osType, int32_t languageId,
                    uint32_t validOsMask)
{
    int result = 1;
    bool finished = false;
    QEventLoop loop;
    auto finish = [&](int code) {
        if (finished)
            return;
        finished = true;
        result = code;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    };
    StderrDialogs dialogs([&] { finish(1); });
    platform::setDialogService(&dialogs);

    HostWindow window(plugin, osType, languageId, validOsMask);
    if (!window.createPage()) {
        platform::setDialogService(nullptr);
        std::fprintf(stderr, "lintaro: the page could not be created\n");
        return 1;
    }
    auto *edit = window.page()->findChild<QLineEdit *>(QStringLiteral("EditPing"));
    auto *log = window.page()->findChild<QPlainTextEdit *>(QStringLiteral("MemoPing"));
    if (!edit || !log || !edit->isEnabled()) {
        platform::setDialogService(nullptr);
        std::fprintf(stderr, "lintaro: the page does not apply to this system\n");
        window.freePage();
        return 1;
    }

    // Print each line once it is complete: the log grows by whole lines and is
    // emptied when a run starts.
    int printed = 0;
    auto printNewLines = [&] {
        const int lines = log->blockCount();
        const bool empty = lines == 1 && log->document()->firstBlock().text().isEmpty();
        if (empty || lines < printed) {
            printed = 0;
            return;
        }
        for (; printed < lines; ++printed) {
            const QString line = log->document()->findBlockByNumber(printed).text();
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
            if (endsTheRun(line))
                finish(line.startsWith(u"Received ") ? 0 : 1);
        }
    };
    QObject::connect(log, &QPlainTextEdit::textChanged, &loop, printNewLines);

    edit->setText(host);
    try {
        plugin.ModulSaveChanges();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lintaro: %s\n", e.what());
        finish(1);
    } catch (...) {
        std::fprintf(stderr, "lintaro: the ping failed\n");
        finish(1);
    }
    if (!finished)
        loop.exec();
    QObject::disconnect(log, nullptr, &loop, nullptr);
    window.freePage();
    platform::setDialogService(nullptr);
    return result;
}
