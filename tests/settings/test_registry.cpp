/*
 * Checks a registry kept as REGEDIT4 text in one file. Tests put raw bytes on disk, go through
 * Registry to open keys and read or write values, then compare the values read back or the file's
 * exact bytes. RegistryData is the parse and serialize layer beneath: it counts the problems of
 * damaged files here, and the last test drives it alone in memory. Errors are compared by their
 * text, which errorOf() takes from the exception.
 */
#include "platform/configdir.h"
#include "platform/exceptions.h"
#include "platform/registry.h"
#include "tests/support/fakes.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using platform::ERegistryException;
using platform::Registry;
using platform::RegistryData;
using platform::RegistryValue;

namespace {

const QString kLintaro = QStringLiteral("SOFTWARE\\Morvane\\Lintaro");
const QString kRegedit = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit");

class RegistryTest : public ::testing::Test {
protected:
    // ASSERT_ macros return from the function they stand in, so a failure here ends put() but not
    // the test that called it.
    static void put(const QByteArray &content)
    {
        QDir().mkpath(platform::ConfigDir());
        QFile f(platform::RegistryFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }
    // The marker tells an absent or unreadable file from an empty one, which gives an empty array.
    static QByteArray get()
    {
        QFile f(platform::RegistryFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Catches ERegistryException alone; another exception type passes through and fails the test
    // in gtest.
    static std::string errorOf(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const ERegistryException &e) {
            return e.what();
        }
        return "<no error>";
    }
    // gtest builds a new fixture object per test, so this member is constructed before each test
    // body and destroyed after it.
    testsupport::CleanConfigDir clean_;
};

TEST_F(RegistryTest, KeyPathsAndValueNamesCompareCaseInsensitively)
{
    put("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=dword:00000000\n");
    // The rows vary the case and add a single backslash at the start or the end. Doubled
    // backslashes are another matter: FailedWritesRaiseAndChangeNothing expects those to be
    // refused.
    for (const char *path : {"SOFTWARE\\Morvane\\Lintaro", "software\\MORVANE\\lintaro", "\\Software\\Morvane\\Lintaro",
                             "Software\\Morvane\\Lintaro\\"}) {
        SCOPED_TRACE(path);
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(path, false));
        EXPECT_TRUE(reg.ValueExists("bscontrol"));
        EXPECT_FALSE(reg.ReadBool("BSCONTROL"));
    }
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kLintaro, true));
    // The write finds the value under another spelling and replaces its data in place. The key and
    // the value keep the spelling the file already had, so only the number changes.
    reg.WriteInteger("bscontrol", 7);
    EXPECT_EQ(get(), QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=dword:00000007\n"));
}

TEST_F(RegistryTest, ValuesAreTyped)
{
    // The hex data continues on a second line after a backslash, and with a CRLF inside an
    // otherwise LF file.
    put("REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\n\"BSControl\"=\"1\"\n\"Num\"=dword:ffffffff\n"
        "\"Bin\"=hex:01,\\\r\n  02\n");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kLintaro, true));
    // The dword is read as a signed 32-bit number, so ffffffff gives -1.
    EXPECT_EQ(reg.ReadInteger("Num"), -1);
    EXPECT_EQ(errorOf([&] { (void)reg.ReadInteger("BSControl"); }), "Invalid data type for 'BSControl'");
    EXPECT_EQ(errorOf([&] { (void)reg.ReadBool("Bin"); }), "Invalid data type for 'Bin'");
    EXPECT_EQ(errorOf([&] { (void)reg.ReadString("Num"); }), "Invalid data type for 'Num'");
    // A missing value has its own message, distinct from that of a value of the wrong type.
    EXPECT_EQ(errorOf([&] { (void)reg.ReadInteger("Missing"); }), "Failed to get data for 'Missing'");
    EXPECT_EQ(reg.ReadString("BSControl"), "1");
    reg.WriteInteger("BSControl", 0x2a);    // a value may change its type
    EXPECT_EQ(reg.ReadInteger("BSControl"), 42);
    // The changed value keeps its place in the order, 42 is written as eight hex digits, and the
    // continued hex data comes back joined on one line.
    EXPECT_TRUE(get().contains("\"BSControl\"=dword:0000002a\n\"Num\"=dword:ffffffff\n\"Bin\"=hex:01,02\n"));
}

TEST_F(RegistryTest, OpeningNeverWritesAndACreatedKeyArrivesWithItsFirstValue)
{
    Registry reg;
    // With false as the second argument a missing key is not created, so the call fails.
    EXPECT_FALSE(reg.OpenKey(kLintaro, false));
    ASSERT_TRUE(reg.OpenKey(kLintaro, true));
    EXPECT_FALSE(reg.ValueExists("BSControl"));
    EXPECT_EQ(reg.CurrentPath(), kLintaro);
    // The key was opened for creation but got no value before closing, so there is still nothing
    // on disk.
    reg.CloseKey();
    EXPECT_FALSE(QFile::exists(platform::RegistryFilePath()));
    // No key is open after CloseKey(), so the write has nowhere to go and raises.
    EXPECT_EQ(errorOf([&] { reg.WriteString("LastKey", "x"); }), "Failed to set data for 'LastKey'");
    EXPECT_FALSE(QFile::exists(platform::RegistryFilePath()));
}

TEST_F(RegistryTest, LastKeyIsWrittenAndReadBack)
{
    // The rows cover plain backslashes, an empty text, a quote with two backslashes in a row, and
    // letters outside ASCII. Each must survive escaping and encoding on the way to the file and
    // back.
    const char *rows[] = {"HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro", "", "quote \" and \\\\ twice", "Grüße"};
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        {
            Registry reg;
            ASSERT_TRUE(reg.OpenKey(kRegedit, true));
            reg.WriteString("LastKey", QString::fromUtf8(row));
        }
        // A second object opens the key under an upper-case path, so the text comes from what was
        // stored and not from the state of the writer.
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kRegedit.toUpper(), false));
        EXPECT_EQ(reg.ReadString("LastKey"), QString::fromUtf8(row));
    }
    // An extra blank line at the end must not pile up: the rewrite below yields the normal layout
    // again, with LastKey replaced and not added twice.
    put(get() + "\n");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kRegedit, true));
    reg.WriteString("LastKey", "HKEY_CURRENT_USER\\Software");
    EXPECT_EQ(get(), QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\"
                                "Regedit]\n\"LastKey\"=\"HKEY_CURRENT_USER\\\\Software\"\n"));
}

TEST_F(RegistryTest, WritesKeepOtherKeysAndValues)
{
    // This input has CRLF line ends, a key under another root, a default value written as @ and a
    // dword of one digit.
    put("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\X]\r\n@=\"default\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\r\n\"BSControl\"=dword:1\r\n");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kRegedit, true));
    reg.WriteString("LastKey", "k");
    ASSERT_TRUE(reg.OpenKey(kLintaro, false));
    EXPECT_TRUE(reg.ReadBool("BSControl"));
    const RegistryData data = RegistryData::parse(get());
    EXPECT_TRUE(data.problems.isEmpty()) << data.problems.join('\n').toStdString();
    // The two keys from the file plus the one created by the write make three, and the first keeps
    // its position.
    ASSERT_EQ(data.keys.size(), 3);
    EXPECT_EQ(data.keys[0].values.value(0).text, "default");
    EXPECT_EQ(data.keys[0].values.value(0).name, "");
}

TEST_F(RegistryTest, BrokenFilesLoadWhatTheyCan)
{
    const QByteArray good = "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\n\"BSControl\"=dword:00000000\n";
    // Eight lines, each broken in its own way, which gives the 8 problems expected below. For
    // instance, 123456789 has nine hex digits, one more than 32 bits can hold.
    static const char binary[] = "\x00\xff\n[\n\"=\n@\n\"a\"=dword:\n\"b\"=dword:123456789\n\"c\"=\"open\n\"d\"=-\n";
    // Each row carries the number of problems the parser should report. The good key is in every
    // row, so its value must load whatever surrounds it.
    const struct { const char *name; QByteArray content; int problems; } rows[] = {
        {"no header", good, 1},
        {"binary", "REGEDIT4\n" + QByteArray(binary, sizeof binary - 1) + good, 8},
        {"value outside a key", "REGEDIT4\n\"x\"=\"y\"\n" + good, 1},
        {"1 MB line", "REGEDIT4\n" + good + "\"big\"=\"" + QByteArray(1 << 20, 'x') + "\"\n", 0},
        {"no final newline", "REGEDIT4\n" + good.chopped(1), 0},
        {"key twice", "REGEDIT4\n" + good + "[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=dword:0\n", 0},
        {"garbage words", "REGEDIT4\nhello\n[]\n[-HKEY_CURRENT_USER\\X]\n" + good, 3},
    };
    // After the damaged file is read, a write must keep the rescued value and add the new one
    // beside it.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        put(row.content);
        EXPECT_EQ(RegistryData::parse(row.content).problems.size(), row.problems)
            << RegistryData::parse(row.content).problems.join('\n').toStdString();
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kLintaro, false));
        EXPECT_FALSE(reg.ReadBool("BSControl"));
        reg.WriteInteger("Other", 1);
        ASSERT_TRUE(reg.OpenKey(kLintaro, false));
        EXPECT_FALSE(reg.ReadBool("BSControl"));
        EXPECT_TRUE(reg.ReadBool("Other"));
    }
}

TEST_F(RegistryTest, FailedWritesRaiseAndChangeNothing)
{
    // Makes a directory where the file belongs, with a child inside. Neither reading nor writing
    // it as a file can work, even for root, whom permission bits would not stop.
    ASSERT_TRUE(QDir().mkpath(platform::RegistryFilePath() + "/inside"));
    Registry reg;
    EXPECT_FALSE(reg.OpenKey(kRegedit, true)) << "an unreadable file cannot take a new key";
    EXPECT_EQ(errorOf([&] { reg.WriteString("LastKey", "x"); }), "Failed to set data for 'LastKey'");
    // The path must be free again before put() can create a real file there.
    QDir(platform::RegistryFilePath()).removeRecursively();

    put("REGEDIT4\n");
    ASSERT_TRUE(reg.OpenKey(kRegedit, true));
    // A value takes one line in the file, so a line break in its text would start a new line: the
    // first text would add a key, the second, by a bare carriage return, another value.
    for (const char *value : {"x\n[HKEY_CURRENT_USER\\Evil]", "x\r\"y\"=\"z\""}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(errorOf([&] { reg.WriteString("LastKey", value); }), "Failed to set data for 'LastKey'");
        // Only the header is there, so the key opened above has not been written either.
        EXPECT_EQ(get(), QByteArray("REGEDIT4\n"));
    }
    EXPECT_EQ(errorOf([&] { reg.WriteString("Last\nKey", "v"); }), "Failed to set data for 'Last\nKey'");
    // A line break, an empty part in the middle and two leading backslashes are refused even when
    // creation is asked for.
    for (const char *key : {"a\nb", "a\\\\b", "\\\\a"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(reg.OpenKey(key, true));
    }
}

// Uses plain TEST, as it needs no file and so no fixture.
TEST(RegistryDataTest, SerializeThenParseGivesTheSameData)
{
    RegistryData data;
    // The path holds quotes and a closing bracket, so the parser must not end the key at the first
    // bracket it meets.
    data.keys.append(platform::RegistryKey{"HKEY_CURRENT_USER\\A \"quoted\" ]key", {}});
    // An empty name is the default value, and Other keeps its data as raw text. The broken entry
    // comes last, so that the indexes of the other three still match after it is dropped.
    data.keys[0].values = {{"", RegistryValue::Type::String, "de\\fault\"", 0},
                           {"n\"a\\me", RegistryValue::Type::DWord, {}, 0xdeadbeef},
                           {"raw", RegistryValue::Type::Other, "hex(2):41,00", 0},
                           {"broken", RegistryValue::Type::String, "line\nbreak", 0}};
    const QByteArray text = data.serialize();
    const RegistryData again = RegistryData::parse(text);
    EXPECT_TRUE(again.problems.isEmpty()) << again.problems.join('\n').toStdString();
    ASSERT_EQ(again.keys.size(), 1);
    EXPECT_EQ(again.keys[0].path, data.keys[0].path);
    ASSERT_EQ(again.keys[0].values.size(), 3) << "a text with a line break is left out";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(again.keys[0].values[i].name, data.keys[0].values[i].name);
        EXPECT_EQ(again.keys[0].values[i].type, data.keys[0].values[i].type);
        EXPECT_EQ(again.keys[0].values[i].text, data.keys[0].values[i].text);
        EXPECT_EQ(again.keys[0].values[i].dword, data.keys[0].values[i].dword);
    }
    // Serializing the parsed data again must give the same bytes, so repeated rewrites do not
    // drift.
    EXPECT_EQ(again.serialize(), text);
}

} // namespace
