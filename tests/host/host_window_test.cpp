// The host window as a user sees it: the page list, the page beside it, a status
// line in the page's language, and a plain word when no page comes up.
#include "HostWindow.h"
#include "PingPermission.h"
#include "files/configdir.h"
#include "system/messages.h"
#include "fake_echo.h"
#include "fakes.h"
#include "plugin_suite.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs each test once per language; the parameter is the language code handed to the host and the
// plugin, 1 for English and 0 for German.
class Host : public testsupport::PluginSuite<::testing::TestWithParam<int32_t>> {
protected:
    bool english() const { return GetParam() == 1; }
    // The literals are UTF-8, and the German ones contain umlauts, so they are converted
    // explicitly.
    QString pick(const char *en, const char *de) const { return QString::fromUtf8(english() ? en : de); }

    // Host and page as they stand on the screen, in one picture.
    static void saveScreenshot(HostWindow &window, const QString &name)
    {
        // Pictures are written only when this variable names a directory, so an ordinary run
        // leaves no files behind.
        const QString dir = qEnvironmentVariable("LINTARO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QWidget *page = window.page();
        const QRect hostFrame = window.geometry();
        // The picture spans both windows, and each is drawn at its position less the corner of the
        // whole. A host at (100, 100) and a page at (500, 100) land at (0, 0) and (400, 0).
        const QRect all = page ? hostFrame.united(page->geometry()) : hostFrame;
        QImage image(all.size(), QImage::Format_RGB32);
        image.fill(QColor(80, 80, 80));
        QPainter p(&image);
        p.drawPixmap(hostFrame.topLeft() - all.topLeft(), window.grab());
        if (page)
            p.drawPixmap(page->geometry().topLeft() - all.topLeft(), page->grab());
        p.end();
        image.save(dir + "/" + name);
    }

    // The fakes are members, so they are in place before a test creates its window and last until
    // after that window is gone.
    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    testsupport::FakeDpi dpi{96};
    echotest::FakeEcho echo;
};

TEST_P(Host, ListsThePageAndTellsTheUserWhatBecameOfIt)
{
    HostWindow window(*plugin, 13, GetParam(), IpPingPage.validOsMask);
    window.show();
    ASSERT_TRUE(window.createPage());
    auto *pages = window.findChild<QListWidget *>("Pages");
    auto *apply = window.findChild<QPushButton *>("ApplyPage");
    ASSERT_NE(pages, nullptr);
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(pages->count(), 1);
    EXPECT_EQ(pages->item(0)->text(), "IP-Ping");
    EXPECT_FALSE(pages->item(0)->icon().isNull()) << "the page's own icon";
    EXPECT_EQ(apply->text(), pick("&Apply page", "Seite &anwenden"));
    EXPECT_EQ(window.statusText(), pick("IP-Ping is open.", "IP-Ping ist geöffnet."));
    // "Modul" is a word of the plugin interface, as in ModulCreate, and must not show up in any
    // label the user reads.
    for (const QLabel *label : window.findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains("Modul")) << label->text().toStdString();

    window.page()->findChild<QLineEdit *>("EditPing")->setText("127.0.0.1");
    saveScreenshot(window, pick("host-en.png", "host-de.png"));
    apply->click();
    EXPECT_EQ(echo.calls.size(), 1u) << "Apply page runs the page's OK action";
    EXPECT_TRUE(window.statusText().startsWith(pick("IP-Ping: applied at ", "IP-Ping: angewendet um ")))
        << window.statusText().toStdString();
    EXPECT_EQ(window.page()->findChild<QPlainTextEdit *>("MemoPing")->blockCount(), 4);

    // Closing the page only hides it: the object lives on, and activating the list entry shows it
    // again. Only when the page ends itself does page() become null.
    window.page()->close();
    EXPECT_EQ(window.statusText(), pick("IP-Ping is hidden. Double-click it in the list to show it again.",
                                        "IP-Ping ist ausgeblendet. Ein Doppelklick in der Liste zeigt es wieder."));
    // The signal is emitted directly, which stands for the double-click without depending on mouse
    // positions.
    emit pages->itemActivated(pages->item(0));
    EXPECT_TRUE(window.page()->isVisible());
    EXPECT_EQ(window.statusText(), pick("IP-Ping is open.", "IP-Ping ist geöffnet."));

    window.sendToPage(0, 0); // the page ends itself
    // Deferred deletions normally wait for the event loop, which this test does not return to, so
    // they are delivered by hand; the check for a null page depends on it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.page(), nullptr);
    EXPECT_TRUE(window.statusText().startsWith(pick("IP-Ping is closed.", "IP-Ping ist geschlossen.")));
    EXPECT_FALSE(apply->isEnabled());
    emit pages->itemActivated(pages->item(0));
    ASSERT_NE(window.page(), nullptr) << "a double-click opens it again";
    EXPECT_TRUE(apply->isEnabled());
    window.freePage();
}

TEST_P(Host, SaysSoWhenThePageCannotBeCreated)
{
    // The page cannot be created without a ping handle, so refusing the handle is enough to make
    // createPage fail.
    echo.createResult = platform::INVALID_HANDLE_VALUE;
    HostWindow window(*plugin, 13, GetParam(), IpPingPage.validOsMask);
    window.show();
    // With a screen the host explains itself in a box (without one, on standard error).
    QStringList boxes;
    // The box blocks inside createPage, so it has to be answered from a timer that fires in the
    // box's own event loop. Every 20 ms the timer looks for a modal box, keeps its text and
    // accepts it; without this the test would hang on a real screen.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->accept();
        }
    });
    answer.start(20);
    EXPECT_FALSE(window.createPage());
    answer.stop();
    const bool screen = QGuiApplication::platformName() != "offscreen";
    EXPECT_EQ(boxes.size(), screen ? 1 : 0);
    if (screen) {
        // value(0) gives an empty string for an empty list, so a missing box fails the check and
        // does not crash the test.
        EXPECT_TRUE(boxes.value(0).contains("IP-Ping")) << boxes.value(0).toStdString();
    }
    EXPECT_EQ(window.statusText(), pick("IP-Ping could not be opened.", "IP-Ping konnte nicht geöffnet werden."));
    EXPECT_FALSE(window.findChild<QPushButton *>("ApplyPage")->isEnabled());
    window.freePage();
}

TEST_P(Host, TellsWhyFromThePagesOwnReason)
{
    // The page's reason decides, not a probe of the host's own: the echo service here is a fake.
    struct Row {
        uint32_t lastError;
        const char *says;
    };
    for (const Row row : {Row{platform::ERROR_ACCESS_DENIED, "    sudo sysctl -w net.ipv4.ping_group_range="},
                          Row{platform::IP_GENERAL_FAILURE, "could not be opened.\nUnable to get ping handle"}}) {
        SCOPED_TRACE(row.says);
        echo.createResult = platform::INVALID_HANDLE_VALUE;
        echo.createError = row.lastError;
        // The plugin is called directly, without a host window, so that the failed page leaves its
        // reason behind for MissingPageText to pick up.
        plugin->ModulCreate(0, 0, PINVALE_DESIGN_WIDTH, PINVALE_DESIGN_HEIGHT, PINVALE_OS_TYPE_LINUX, GetParam(),
                            "IP-Ping", "", PINVALE_VALID_OS_MASK_ALL, 731);
        ASSERT_EQ(PinvaleFindPage(), nullptr);
        const QString text = MissingPageText(GetParam(), "IP-Ping");
        // The command line is the same in both languages, so one text serves for the access error.
        // The other row has a translated sentence in front of the untranslated exception text and
        // needs a German version.
        const QString says = row.lastError == platform::ERROR_ACCESS_DENIED || english()
                                 ? QString::fromUtf8(row.says)
                                 : QStringLiteral("konnte nicht geöffnet werden.\nUnable to get ping handle");
        EXPECT_TRUE(text.contains(says)) << text.toStdString();
    }
    EXPECT_EQ(plugin->ModulFree(), 1);
}

TEST_P(Host, ThePermissionTextNamesTheCommandsForThisUser)
{
    const QString example = "/opt/lintaro/share/doc/lintaro/examples/60-lintaro-ping.conf";
    // With the default range nothing is allowed yet, so the suggested range holds this one group,
    // from 4711 to 4711.
    const QString text = PingPermissionText(GetParam(), 4711, {}, "/opt/lintaro/bin/lintaro", example);
    EXPECT_TRUE(text.contains("\n    sudo sysctl -w net.ipv4.ping_group_range=\"4711 4711\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n    sudo setcap cap_net_raw+ep /opt/lintaro/bin/lintaro")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n    " + example + "\n"));
    EXPECT_TRUE(text.contains(pick("your group (id 4711)", "Ihre Gruppe (ID 4711)")));
    // Nothing can be escaped inside single quotes in a shell, so the quote in "it's" is written by
    // closing the string, adding \' and opening it again. The C++ literal doubles the backslash.
    EXPECT_TRUE(PingPermissionText(GetParam(), 1, {}, "/home/a b/it's/lintaro", "x")
                    .endsWith("    sudo setcap cap_net_raw+ep '/home/a b/it'\\''s/lintaro'"))
        << "a path with blanks or quotes comes back whole from a shell";
    // Where the capability would not let the program start, and without an example file.
    const QString bare = PingPermissionText(GetParam(), 4711, {}, QString(), QString());
    // An empty program path leaves out the setcap advice, and without an example file the text
    // spells out the line to put into the configuration.
    EXPECT_FALSE(bare.contains("setcap")) << bare.toStdString();
    EXPECT_TRUE(bare.contains("\n    net.ipv4.ping_group_range = 4711 4711\n")) << bare.toStdString();
    EXPECT_FALSE(bare.contains("60-lintaro-ping.conf"));
    QMessageBox *box = MissingPageBox(nullptr, text);
    // show returns at once, where exec would wait for an answer. The box has no parent, so the
    // test deletes it itself.
    box->show();
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByMouse) << "the commands can be copied";
    if (const QString dir = qEnvironmentVariable("LINTARO_SCREENSHOT_DIR"); !dir.isEmpty())
        box->grab().save(dir + pick("/permission-en.png", "/permission-de.png"));
    delete box;
}

TEST(PingPermission, TheRangeIsWidenedToTakeInTheGroup)
{
    // The setting is one unbroken range, so widening can only move an end outward: 100 to 200 with
    // group 4711 becomes 100 to 4711, which also lets in the groups between. A low above the high
    // means that no group is allowed, so nothing has to be kept.
    struct Row {
        PingGroupRange current;
        uint32_t gid;
        uint32_t low, high;
    };
    for (const Row &row : {Row{{1, 0}, 4711, 4711, 4711},        // off, the kernel's default
                           Row{{100, 200}, 4711, 100, 4711},      // below the group
                           Row{{5000, 6000}, 4711, 4711, 6000},   // above it
                           Row{{0, 2147483647}, 4711, 0, 2147483647},
                           Row{{4711, 4711}, 4711, 4711, 4711}}) {
        SCOPED_TRACE(testing::Message() << row.current.low << " " << row.current.high);
        const PingGroupRange widened = WidenedPingGroupRange(row.current, row.gid);
        EXPECT_EQ(widened.low, row.low);
        EXPECT_EQ(widened.high, row.high);
    }
    const QString text = PingPermissionText(1, 4711, {100, 200}, QString(), QString());
    EXPECT_TRUE(text.contains("ping_group_range=\"100 4711\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("groups 100 200 that are allowed now")) << text.toStdString();
}

TEST(PingPermission, ACapabilityIsOfferedOnlyWhereTheLoaderFindsTheLibraries)
{
    // The loader ignores LD_LIBRARY_PATH for a program that gains capabilities from its file, so
    // its libraries must lie where the loader looks by itself.
    const QStringList configured{"/usr/local/lib", "/usr/lib/x86_64-linux-gnu"};
    struct Row {
        const char *directory;
        bool works;
    };
    // Directories are matched whole, not by prefix: "/usr/local/lib/" passes despite its slash,
    // while the folder "lintaro" inside it does not. "/usr/lib" passes without being in the
    // configured list.
    for (const Row &row : {Row{"/usr/lib", true}, Row{"/usr/lib/x86_64-linux-gnu", true}, Row{"/usr/local/lib/", true},
                           Row{"/usr/lib/lintaro", false}, Row{"/home/me/lintaro/build/lib/lintaro", false},
                           Row{"/usr/local/lib/lintaro", false}}) {
        SCOPED_TRACE(row.directory);
        EXPECT_EQ(IsSystemLibraryDirectory(row.directory, configured), row.works);
    }
    EXPECT_FALSE(CapabilityWouldWork()) << "this test's libraries lie in the build tree";
}

TEST_P(Host, DocksThePageAtItsOwnHeightAtAnyDpi)
{
    for (const int logicalDpi : {72, 96, 120, 144}) {
        SCOPED_TRACE(logicalDpi);
        testsupport::FakeDpi scaled{logicalDpi};
        HostWindow window(*plugin, 13, GetParam(), IpPingPage.validOsMask);
        window.show();
        ASSERT_TRUE(window.createPage());
        window.resize(window.width(), 900);
        // The new size reaches the page through events, so they are processed before it is
        // measured.
        QCoreApplication::processEvents();
        // The height must stay at 900 whatever the scale; one pixel is allowed for rounding.
        EXPECT_NEAR(window.page()->height(), 900, 1) << "the page is as tall as the host, in real pixels";
        window.freePage();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Host, ::testing::Values(1, 0), [](const auto &info) {
    return info.param == 1 ? std::string("English") : std::string("German");
});

} // namespace
