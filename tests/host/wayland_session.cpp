// The host and the page under a Wayland compositor: create, ping loopback, a
// message box, an error box and the context menu, the window moves and raises that
// Wayland refuses a client, free. Every message Qt prints counts as a failure, so
// what the compositor refuses must degrade without a word. Exits 0 on success.
#include "HostWindow.h"
#include "system/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>

namespace {

QStringList qtMessages;
int failures = 0;

void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        qtMessages << text;
    std::fprintf(stderr, "qt: %s\n", qPrintable(text));
}

void check(bool ok, const QString &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", qPrintable(what));
    if (!ok)
        ++failures;
}

// Answers the next modal box once it is on screen and gives back its text.
QString answerNextBox(const std::function<void()> &open)
{
    QString text;
    bool exposed = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            exposed = box->windowHandle() && box->windowHandle()->isExposed();
            if (!exposed)
                return;
            text = box->text();
            box->accept();
        }
    });
    poll.start();
    QTimer::singleShot(10000, [] {
        if (auto *box = QApplication::activeModalWidget())
            box->close(); // never shown: give up rather than hang
    });
    open();
    poll.stop();
    check(exposed, QStringLiteral("a box is shown by the compositor"));
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(collect);
    QApplication app(argc, argv);
    check(QGuiApplication::platformName() == u"wayland", "runs on the wayland platform, not " + QGuiApplication::platformName());

    PluginLoader plugin;
    if (!plugin.load(QStringLiteral(PINVALE_PATH))) {
        std::printf("FAIL %s\n", qPrintable(plugin.error()));
        return 1;
    }
    {
        HostWindow host(plugin, 13, 1, IpPingPage.validOsMask);
        host.show();
        check(host.createPage(), QStringLiteral("the page is created"));
        QWidget *page = host.page();
        if (!page)
            return 1;
        check(QTest::qWaitForWindowExposed(&host) && QTest::qWaitForWindowExposed(page),
              QStringLiteral("host and page are on screen"));

        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("EditPing"));
        auto *log = page->findChild<QPlainTextEdit *>(QStringLiteral("MemoPing"));
        auto *ok = page->findChild<QAbstractButton *>(QStringLiteral("HotSpeedButtonOK"));
        auto *info = page->findChild<QAbstractButton *>(QStringLiteral("HotSpeedButtonInfo"));
        auto *ttl = page->findChild<QLineEdit *>(QStringLiteral("Edit3"));
        edit->setText(QStringLiteral("127.0.0.1"));
        ok->click();
        const QStringList lines = log->toPlainText().split(u'\n');
        check(lines.size() == 4 && lines.last().startsWith(u"Received "), "ping 127.0.0.1: " + lines.join(u" | "));

        const QString infoText = answerNextBox([&] { info->click(); });
        check(infoText.startsWith(u"Valid for:"), "the Info box: " + infoText.section(u'\n', 0, 0));

        ttl->setText(QStringLiteral("300")); // beyond what an IP header holds: the echo client refuses
        const QString error = answerNextBox([&] { ok->click(); });
        check(!error.isEmpty(), "an error box: " + error);
        ttl->setText(QStringLiteral("64"));

        auto *menu = page->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
        emit page->customContextMenuRequested(QPoint(40, 200));
        check(QTest::qWaitFor([&] { return menu->windowHandle() && menu->windowHandle()->isExposed(); }),
              QStringLiteral("the context menu opens"));
        menu->hide();

        // Minimise only: a compositor that draws the title bar takes one size as not maximisable.
        QWindow *pageWindow = page->windowHandle();
        check(pageWindow->minimumSize() == pageWindow->maximumSize() &&
                  !(pageWindow->flags() & Qt::WindowMaximizeButtonHint),
              QStringLiteral("the compositor is told that the page has one size"));

        // Weston leaves the title bar to the client, and Qt's own has a maximise button:
        // the page goes without it and draws minimise and close in its title. Where
        // Qt draws none (as where the compositor draws the title bar), all stays as it is.
        const bool qtDecorates = !qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION");
        auto *minimise = page->findChild<QAbstractButton *>(QStringLiteral("TitleButtonMinimise"));
        auto *close = page->findChild<QAbstractButton *>(QStringLiteral("TitleButtonClose"));
        if (qtDecorates) {
            check(QTest::qWaitFor([&] { return bool(pageWindow->flags() & Qt::FramelessWindowHint); }) &&
                      pageWindow->frameMargins().isNull(),
                  QStringLiteral("the page has no decoration of Qt's"));
            check(minimise->isVisible() && minimise->accessibleName() == u"Minimize" && close->isVisible() &&
                      close->accessibleName() == u"Close",
                  "its own title buttons: " + minimise->accessibleName() + ", " + close->accessibleName());
        } else {
            // The boxes above were shown after the page's first expose: the choice is made.
            check(!(pageWindow->flags() & Qt::FramelessWindowHint) && !minimise->isVisible() && !close->isVisible(),
                  QStringLiteral("undecorated by Qt, the page keeps its flags and shows no title buttons"));
        }
        if (const QString dir = qEnvironmentVariable("LINTARO_SCREENSHOT_DIR"); !dir.isEmpty())
            page->grab().save(dir + QStringLiteral("/page-wayland.png"));

        // A maximise asked anyway is withdrawn before the compositor answers it with
        // its screen's size, which the page cannot take and weston ends the client for.
        // A new box is shown only after the compositor has answered all that came before.
        const QSize size = page->size();
        QList<Qt::WindowState> configured;
        QObject::connect(pageWindow, &QWindow::windowStateChanged, [&](Qt::WindowState state) { configured << state; });
        const auto maximiseIsWithdrawn = [&](const QString &how, const std::function<void()> &maximise) {
            maximise();
            configured.clear();
            const bool alive = answerNextBox([&] { info->click(); }).startsWith(u"Valid for:");
            check(alive && !configured.contains(Qt::WindowMaximized) && !(pageWindow->windowStates() & Qt::WindowMaximized) &&
                      page->size() == size && pageWindow->frameMargins().isNull() && page->isVisible(),
                  how + QStringLiteral(" leaves the page at its size, undecorated, and the client alive"));
        };
        maximiseIsWithdrawn(QStringLiteral("a maximise asked of the window"),
                            [&] { pageWindow->setWindowStates(Qt::WindowMaximized); });
        maximiseIsWithdrawn(QStringLiteral("a maximise asked of the widget"), [&] { page->showMaximized(); });

        if (qtDecorates)
            minimise->click();
        else
            page->showMinimized();
        const bool minimised = pageWindow->windowStates() & Qt::WindowMinimized;
        check(minimised && answerNextBox([&] { info->click(); }).startsWith(u"Valid for:"),
              QStringLiteral("minimise minimises"));
        page->showNormal();

        // What Wayland leaves to the compositor: placing and raising windows.
        host.sendToPage(10, 400);
        host.sendToPage(11, 300);
        host.sendToPage(12, 300);
        host.sendToPage(200, 0);
        page->findChild<QAction *>(QStringLiteral("Fensterwechseln1"))->trigger(); // F12: broadcast 200
        host.move(10, 10);
        QTest::qWait(200);
        check(page->isVisible() && page->width() == 300, QStringLiteral("the page stays up and takes its size"));

        host.freePage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        check(host.page() == nullptr, QStringLiteral("the page is freed"));
    }
    plugin.unload();
    for (const QString &m : std::as_const(qtMessages))
        check(false, "Qt said: " + m);
    std::printf("%s\n", failures == 0 ? "PASS" : "FAILED");
    return failures == 0 ? 0 : 1;
}
