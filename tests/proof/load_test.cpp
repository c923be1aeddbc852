// The plug-in under repetition with the real echo and lookup services, on loopback only:
// create-ping-free cycles leave no descriptor, thread or leak behind (LeakSanitizer checks
// the leaks in the sanitizer build), and a burst of lookups delivers one completion.
#include "Ping.h"
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "files/inifile.h"
#include "fakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>

namespace {

qsizetype openDescriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

qsizetype threads()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// One host's whole use of the page: create, ping loopback through the save action, free.
QString cycle()
{
    ModulCreate(10, 10, 292, 433, 3, 1, "IP-Ping", "", 4, 731);
    QString log;
    if (auto *page = qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data())) {
        page->EditPing->setText(QStringLiteral("127.0.0.1"));
        try {
            ModulSaveChanges();
        } catch (const std::exception &e) {
            log = QString::fromUtf8(e.what());
        }
        log += page->MemoPing->toPlainText();
    }
    ModulFree();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return log;
}

TEST(Load, FiveHundredCreatePingFreeCyclesLeaveNothingBehind)
{
    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    testsupport::FakeDpi dpi(96);
    platform::IniFile("PINGINI.ini").WriteString("PING", "TIMEOUT", "1000");
    ASSERT_TRUE(cycle().contains("Received ")) << "no loopback reply; is lo up?";
    const qsizetype fdsBefore = openDescriptors();
    const qsizetype threadsBefore = threads();
    int replies = 0;
    for (int i = 0; i < 500; ++i) {
        const QString log = cycle();
        replies += log.contains("Received 56 bytes from 127.0.0.1 in ") ? 1 : 0;
    }
    const qsizetype fdsAfter = openDescriptors();
    const qsizetype threadsAfter = threads();
    std::cout << "500 cycles: " << replies << " replies; open fds " << fdsBefore << " -> " << fdsAfter
              << ", threads " << threadsBefore << " -> " << threadsAfter << std::endl;
    EXPECT_EQ(replies, 500);
    EXPECT_EQ(fdsAfter, fdsBefore);
    EXPECT_EQ(threadsAfter, threadsBefore);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

class Completions : public QObject {
public:
    void Done(QObject *, uint16_t Error) { errors.push_back(Error); }
    std::vector<uint16_t> errors;
};

TEST(Load, AThousandLookupsInARowDeliverExactlyOneCompletion)
{
    Completions completions;
    TPing ping(nullptr);
    ping.OnDnsLookupDone = {&completions, &Completions::Done};
    for (int i = 0; i < 1000; ++i)
        ping.StartLookup(QStringLiteral("localhost"));
    EXPECT_TRUE(completions.errors.empty()) << "a name never completes inside the call";
    QElapsedTimer clock;
    clock.start();
    while (completions.errors.empty() && clock.elapsed() < 10000)
        QTest::qWait(5);
    QTest::qWait(200); // any late completion of a cancelled lookup would arrive by now
    ASSERT_EQ(completions.errors.size(), 1u);
    EXPECT_EQ(completions.errors[0], 0);
    EXPECT_EQ(ping.LookupResult(), "127.0.0.1");
}

} // namespace
