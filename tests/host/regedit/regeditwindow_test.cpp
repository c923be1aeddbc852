/*
 * Feeds registry text to the registry window, either parsed from memory or written to the registry
 * file and loaded from there. The parsed data goes into a window, selectKey moves the selection
 * and returns the path it settled on, and the value table then shows that key. The tests that use
 * the file run under CleanConfigDir and hand the loaded data to a window as well.
 */
#include "regeditwindow.h"
#include "files/configdir.h"
#include "fakes.h"

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {

const QByteArray kFile = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=dword:0000002a\n"
                         "@=\"default\"\n\"Bin\"=hex:01,02\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                         "CurrentVersion\\Applets\\Regedit]\n\"LastKey\"=\"HKEY_CURRENT_USER\\\\software\\\\morvane\"\n";

// A failed ASSERT in here returns from this helper alone, and the calling test runs on. The QFile
// closes at the end of the scope, so the content is written out before the caller loads it.
void put(const QByteArray &content)
{
    QDir().mkpath(platform::ConfigDir());
    QFile f(platform::RegistryFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

TEST(RegeditTest, OpensAtLastKeyOrItsNearestParent)
{
    regedit::RegeditWindow w(platform::RegistryData::parse(kFile), {});
    // The answer comes in the stored spelling, whatever the letter case or root prefix asked for.
    // Missing parts are dropped from the end, so Lintaro\Missing\Deeper gives Lintaro; with no
    // known root nothing is selected and the answer is empty.
    const struct { const char *lastKey, *selected; } rows[] = {
        {"HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro", "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro"},
        {"Computer\\HKEY_CURRENT_USER\\SOFTWARE\\morvane\\lintaro", "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro"},
        {"My Computer\\HKCU\\Software\\Morvane", "HKEY_CURRENT_USER\\Software\\Morvane"},
        {"HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro\\Missing\\Deeper", "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro"},
        {"HKEY_CURRENT_USER\\Nothing", "HKEY_CURRENT_USER"},
        {"HKEY_LOCAL_MACHINE\\Software", ""},
        {"", ""},
        {"\\\\\\", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.lastKey);
        EXPECT_EQ(w.selectKey(row.lastKey), QString(row.selected));
    }
}

TEST(RegeditTest, ShowsTypedValues)
{
    regedit::RegeditWindow window(platform::RegistryData::parse(kFile), {});
    window.selectKey("HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro");
    const QTableWidget *table = window.valueTable();
    // item() returns null for a cell that does not exist, so a wrong row count has to end the test
    // here.
    ASSERT_EQ(table->rowCount(), 3);
    const char *expected[3][3] = {{"BSControl", "REG_DWORD", "0x0000002a (42)"},
                                  {"(Default)", "REG_SZ", "default"},
                                  {"Bin", "REG_BINARY", "01,02"}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(r * 3 + c);
            EXPECT_EQ(table->item(r, c)->text(), QString(expected[r][c]));
        }
    }
}

TEST(RegeditTest, StartStateReadsLastKeyAndReportsBrokenLines)
{
    testsupport::CleanConfigDir clean;
    // Two lines fail to parse, the bare text and the dword without hex digits, hence the 2 in the
    // note.
    put(kFile + "broken line\n\"x\"=dword:xyz\n");
    const regedit::StartState state = regedit::loadStartState();
    EXPECT_EQ(state.lastKey, "HKEY_CURRENT_USER\\software\\morvane");
    EXPECT_EQ(state.data.keys().size(), 2);
    EXPECT_TRUE(state.note.contains("2 line")) << state.note.toStdString();
    regedit::RegeditWindow window(state.data, state.note);
    EXPECT_EQ(window.selectKey(state.lastKey), "HKEY_CURRENT_USER\\Software\\Morvane");

    static const char garbage[] = "\xff\x00[[[\n\"\n@\n[HKEY_CURRENT_USER\\X]\n\"LastKey\"=dword:1\n";
    // The bytes hold a NUL at index 1, where a plain C string would end. Passing the size keeps
    // the rest, and the 1 taken off is the closing NUL.
    put(QByteArray(garbage, sizeof garbage - 1));
    const regedit::StartState broken = regedit::loadStartState();
    EXPECT_TRUE(broken.lastKey.isEmpty());
    EXPECT_FALSE(broken.note.isEmpty());
    regedit::RegeditWindow(broken.data, broken.note).selectKey(broken.lastKey);

    // mkpath cannot make a directory where a file stands, so the file goes first.
    QFile::remove(platform::RegistryFilePath());
    ASSERT_TRUE(QDir().mkpath(platform::RegistryFilePath()));
    EXPECT_TRUE(regedit::loadStartState().note.startsWith("Cannot read")) << "a directory in its place";
}

TEST(RegeditTest, CommentsAndDeletionLinesAreReadAsAnImportWouldAndKept)
{
    testsupport::CleanConfigDir clean;
    const QByteArray file = "REGEDIT4\r\n; by hand\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n\"x\"=\"1\"\r\n\"y\"=\"2\"\r\n"
                            "\"x\"=-\r\n[HKEY_CURRENT_USER\\Software\\B]\r\n[-HKEY_CURRENT_USER\\Software\\B]\r\n";
    put(file);
    const regedit::StartState state = regedit::loadStartState();
    EXPECT_TRUE(state.note.isEmpty()) << state.note.toStdString();
    regedit::RegeditWindow window(state.data, state.note);
    // B was created and then deleted by its minus line, so the selection falls back to its parent.
    EXPECT_EQ(window.selectKey("HKEY_CURRENT_USER\\Software\\B"), "HKEY_CURRENT_USER\\Software");
    EXPECT_EQ(window.selectKey("HKEY_CURRENT_USER\\Software\\A"), "HKEY_CURRENT_USER\\Software\\A");
    ASSERT_EQ(window.valueTable()->rowCount(), 1);
    EXPECT_EQ(window.valueTable()->item(0, 0)->text(), "y");
    QFile f(platform::RegistryFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), file);
}

} // namespace
