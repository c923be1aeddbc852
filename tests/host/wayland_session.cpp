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
        check(page->windowHandle()->minimumSize() == page->windowHandle()->maximumSize() &&
                  !(page->windowHandle()->flags() & Qt::WindowMaximizeButtonHint),
              QStringLiteral("the compositor is told that the page has one size"));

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
