/*
 * Checks the registry store, kept as REGEDIT4 text in one file of the config directory, at two
 * levels. Tests on the fixture put exact bytes in that file, act through Registry and compare the
 * bytes found afterwards, so they cover errors, spelling and untouched lines as well as values.
 * The RegistryDataTest cases need no file: they parse text, edit through withValue and parse the
 * result again. An edit yields new text instead of changing the document, so setIn has to parse
 * that text before the next edit can build on it.
 */
#include "files/atomicfile.h"
#include "files/configdir.h"
#include "core/exceptions.h"
#include "files/registry.h"
#include "fakes.h"

#include <QDir>
#include <functional>
#include <algorithm>
#include <QFile>
#include <gtest/gtest.h>

using platform::ERegistryException;
using platform::Registry;
using platform::RegistryData;
using platform::RegistryKey;
using platform::RegistryValue;

namespace {

// The edit as a writer makes it: the document of the new bytes takes the old one's place.
bool setIn(RegistryData &data, const QString &path, const RegistryValue &value)
{
    // An empty optional means the path or value was refused; data then stays as it was and the
    // caller gets false.
    const std::optional<QByteArray> text = data.withValue(path, value);
    if (text)
        data = RegistryData::parse(*text);
    return text.has_value();
}

// Paths handed to Registry leave out the root, which appears in the file as HKEY_CURRENT_USER,
// while RegistryData takes the full path. The capitals of SOFTWARE matter: a key made through this
// constant is written with just this spelling.
const QString kLintaro = QStringLiteral("SOFTWARE\\Morvane\\Lintaro");
const QString kRegedit = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit");

class RegistryTest : public ::testing::Test {
protected:
    // Writes the bytes as they are, without text mode, so "\r\n" and "\n" reach the parser
    // unchanged. A failed ASSERT leaves only this helper, not the test that called it.
    static void put(const QByteArray &content)
    {
        // Opening a file for writing does not make its directory, so that comes first.
        QDir().mkpath(platform::ConfigDir());
        QFile f(platform::RegistryFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }
    static QByteArray get()
    {
        QFile f(platform::RegistryFilePath());
        // The marker keeps a file that cannot be opened apart from an empty one, and shows up
        // readably in a failed comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Gives the message of the ERegistryException that f raises, so one comparison checks both
    // that it was raised and what it says. An exception of another type passes through and fails
    // the test.
    static std::string errorOf(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const ERegistryException &e) {
            return e.what();
        }
        return "<no error>";
    }
    // Every test runs on its own fixture object, so this member is constructed before the test
    // body and destroyed after it.
    testsupport::CleanConfigDir clean_;
};

TEST_F(RegistryTest, KeyPathsAndValueNamesCompareCaseInsensitively)
{
    // The file spells the key "Software" and the value "BSControl"; the lookups below differ in
    // case, and one leading or trailing backslash must not matter either.
    put("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=dword:00000000\n");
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
    // The existing line is found despite the other case, so it is replaced where it stands: the
    // name keeps the file's spelling, the dword becomes a string, and no second line appears.
    reg.WriteString("bscontrol", "7");
    EXPECT_EQ(get(), QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=\"7\"\n"));
}

TEST_F(RegistryTest, ValuesAreTyped)
{
    // One value of each kind: a string that looks like a number, a dword with all bits set, and
    // hex data that runs over two lines with its own "\r\n" inside a "\n" file.
    put("REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\n\"BSControl\"=\"1\"\n\"Num\"=dword:ffffffff\n"
        "\"Bin\"=hex:01,\\\r\n  02\n");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kLintaro, true));
    // The 32 bits of ffffffff are read as a signed number, hence -1.
    EXPECT_EQ(reg.ReadInteger("Num"), -1);
    // Nothing is converted between types: the string "1" is no integer, hex data is no bool and a
    // dword is no string. A value that is absent gives another message than one of the wrong type.
    EXPECT_EQ(errorOf([&] { (void)reg.ReadInteger("BSControl"); }), "Invalid data type for 'BSControl'");
    EXPECT_EQ(errorOf([&] { (void)reg.ReadBool("Bin"); }), "Invalid data type for 'Bin'");
    EXPECT_EQ(errorOf([&] { (void)reg.ReadString("Num"); }), "Invalid data type for 'Num'");
    EXPECT_EQ(errorOf([&] { (void)reg.ReadInteger("Missing"); }), "Failed to get data for 'Missing'");
    EXPECT_EQ(reg.ReadString("BSControl"), "1");
    reg.WriteString("Num", "42");    // a value may change its type
    EXPECT_EQ(reg.ReadString("Num"), "42");
    EXPECT_EQ(errorOf([&] { (void)reg.ReadInteger("Num"); }), "Invalid data type for 'Num'");
    // "Num" keeps its place between its neighbours, and the continued hex line is carried over
    // byte for byte.
    EXPECT_TRUE(get().endsWith("\"BSControl\"=\"1\"\n\"Num\"=\"42\"\n\"Bin\"=hex:01,\\\r\n  02\n"))
        << get().constData();
}

TEST_F(RegistryTest, OpeningReadsAndCreatingPutsTheKeyInTheFile)
{
    Registry reg;
    // Without the create flag a missing file just means a missing key, and looking for it must not
    // leave a file behind.
    EXPECT_FALSE(reg.OpenKey(kLintaro, false));
    EXPECT_FALSE(QFile::exists(platform::RegistryFilePath()));
    ASSERT_TRUE(reg.OpenKey(kLintaro, true));
    EXPECT_FALSE(reg.ValueExists("BSControl"));
    // A new file gets the header, a blank line and the key line; the key exists before it has any
    // value.
    const QByteArray created = "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\n";
    EXPECT_EQ(get(), created);
    ASSERT_TRUE(reg.OpenKey(kLintaro.toLower(), true));
    EXPECT_EQ(get(), created) << "an existing key is opened, not made again";
    reg.CloseKey();
    // After CloseKey there is no key to write to, so the write raises and the file stays as it
    // was.
    EXPECT_EQ(errorOf([&] { reg.WriteString("LastKey", "x"); }), "Failed to set data for 'LastKey'");
    EXPECT_EQ(get(), created);
}

TEST_F(RegistryTest, LastKeyIsWrittenAndReadBack)
{
    // Text that needs care when quoted: single backslashes, nothing at all, a quote next to two
    // backslashes in a row, and letters outside ASCII.
    const char *rows[] = {"HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro", "", "quote \" and \\\\ twice", "Grüße"};
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        {
            // The writing object is gone before the reading one is made, so the value has to come
            // from the file.
            Registry reg;
            ASSERT_TRUE(reg.OpenKey(kRegedit, true));
            reg.WriteString("LastKey", QString::fromUtf8(row));
        }
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kRegedit.toUpper(), false));
        EXPECT_EQ(reg.ReadString("LastKey"), QString::fromUtf8(row));
    }
    // Adds a blank line at the end, which the next write must leave there: the value is replaced
    // above it rather than appended below it.
    put(get() + "\n");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kRegedit, true));
    reg.WriteString("LastKey", "HKEY_CURRENT_USER\\Software");
    EXPECT_EQ(get(), QByteArray("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\"
                                "Regedit]\n\"LastKey\"=\"HKEY_CURRENT_USER\\\\Software\"\n\n"));
}

TEST_F(RegistryTest, WritesKeepOtherKeysAndValues)
{
    // "@" stands for the default value, whose name is read as empty. The keys lie under two
    // different roots, and "dword:1" is a short form that must read like 00000001.
    put("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\X]\r\n@=\"default\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\r\n\"BSControl\"=dword:1\r\n");
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kRegedit, true));
    reg.WriteString("LastKey", "k");
    ASSERT_TRUE(reg.OpenKey(kLintaro, false));
    EXPECT_TRUE(reg.ReadBool("BSControl"));
    const RegistryData data = RegistryData::parse(get());
    EXPECT_TRUE(data.problems().isEmpty()) << data.problems().join('\n').toStdString();
    // The two keys that were there plus the one made for LastKey, in file order, so the first is
    // still the one under HKEY_LOCAL_MACHINE.
    ASSERT_EQ(data.keys().size(), 3);
    EXPECT_EQ(data.keys()[0].values.value(0).text, "default");
    EXPECT_EQ(data.keys()[0].values.value(0).name, "");
}

TEST_F(RegistryTest, BrokenFilesLoadWhatTheyCanAndSayWhereTheyCouldNot)
{
    // A sound key added to the broken content, to show that parsing recovers: whatever goes wrong
    // around it, this value must be readable.
    const QByteArray good = "[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\n\"BSControl\"=dword:00000000\n";
    // It begins with a zero byte, so it is passed on with its size; sizeof less one leaves out
    // only the terminator. It makes three lines: two unprintable bytes, a lone "[" and a value
    // line that has lost its key.
    static const char binary[] = "\x00\xff\n[\n\"=\n";
    // Each reason once, below a key, between comments and blank lines that count as lines.
    const QByteArray values = "[HKEY_CURRENT_USER\\X]\n; a comment\n\"name\n\"a\" dword:1\n\n\"b\"=dword:\n"
                              "\"c\"=dword:123456789\n\"d\"=dword:12345678\n\"e\"=\"open\n\"f\"=\"x\"y\n\"g\"=binary:01\n"
                              "\"h\"=\"a\rb\"\n";
    const struct { const char *name; QByteArray content; QStringList problems; } rows[] = {
        {"no header", good, {"line 1: the file does not begin with REGEDIT4"}},
        {"blank lines and a comment before no header", "\n; REGEDIT4\n\n" + good,
         {"line 4: the file does not begin with REGEDIT4"}},
        {"binary", "REGEDIT4\n" + QByteArray(binary, sizeof binary - 1) + good,
         {"line 2: unreadable line", "line 3: unreadable key line", "line 4: value outside of a key"}},
        {"every reason a value line has", "REGEDIT4\r\n" + values + good,
         {"line 4: unterminated value name", "line 5: '=' expected after the value name", "line 7: broken dword data",
          "line 8: broken dword data", "line 10: broken string data", "line 11: broken string data",
          "line 12: unknown data type", "line 13: stray carriage return"}},
        {"hex data over three lines", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"bin\"=hex:01,\\\n  02,\\\n  03\nbad\n" + good,
         {"line 6: unreadable line"}},
        {"unusable key paths", "REGEDIT4\n[-]\n[HKEY_CURRENT_USER\\" + QByteArray(256, 'k') + "]\n\"v\"=\"1\"\n" + good,
         {"line 2: unusable key path", "line 3: unusable key path", "line 4: value outside of a key"}},
        {"1 MB line", "REGEDIT4\n" + good + "\"big\"=\"" + QByteArray(1 << 20, 'x') + "\"\n", {}},
        {"no final newline", "REGEDIT4\n" + good.chopped(1), {}},
        {"key twice", "REGEDIT4\n" + good + "[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=dword:0\n", {}},
        {"garbage words", "REGEDIT4\nhello\n[]\n[-HKEY_CURRENT_USER\\X]\n" + good,
         {"line 2: unreadable line", "line 3: unreadable key line"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        put(row.content);
        const RegistryData data = RegistryData::parse(row.content);
        EXPECT_EQ(data.problems(), row.problems) << data.problems().join('\n').toStdString();
        EXPECT_EQ(data.problemCount(), row.problems.size());
        // The argument limits how many problems are returned; mid gives an empty list for the rows
        // that have none.
        EXPECT_EQ(data.problems(1), row.problems.mid(0, 1)) << "the first of them";
        Registry reg;
        ASSERT_TRUE(reg.OpenKey(kLintaro, false));
        EXPECT_FALSE(reg.ReadBool("BSControl"));
        // A file with problems can still be written. In the row without a final newline the added
        // value must start a line of its own, or it would run into the BSControl line and break
        // it.
        reg.WriteString("Other", "1");
        ASSERT_TRUE(reg.OpenKey(kLintaro, false));
        EXPECT_FALSE(reg.ReadBool("BSControl"));
        EXPECT_EQ(reg.ReadString("Other"), "1");
    }
}

TEST_F(RegistryTest, FailedWritesRaiseAndChangeNothing)
{
    // A directory in the file's place makes every attempt to open it as a file fail.
    ASSERT_TRUE(QDir().mkpath(platform::RegistryFilePath() + "/inside"));
    Registry reg;
    EXPECT_FALSE(reg.OpenKey(kRegedit, true)) << "an unreadable file cannot take a new key";
    // OpenKey failed, so no key is open and the write has nowhere to go.
    EXPECT_EQ(errorOf([&] { reg.WriteString("LastKey", "x"); }), "Failed to set data for 'LastKey'");
    // The directory has to go before put can create a file under the same name.
    QDir(platform::RegistryFilePath()).removeRecursively();

    put("REGEDIT4\n");
    ASSERT_TRUE(reg.OpenKey(kRegedit, true));
    const QByteArray opened = get();
    // A line break inside a string would end its line, and the rest would be read as a key or a
    // value of its own. Such text is refused before anything is written.
    for (const char *value : {"x\n[HKEY_CURRENT_USER\\Evil]", "x\r\"y\"=\"z\""}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(errorOf([&] { reg.WriteString("LastKey", value); }), "Failed to set data for 'LastKey'");
        EXPECT_EQ(get(), opened);
    }
    // Names are held to the same rule, and the message repeats the name with its line break.
    EXPECT_EQ(errorOf([&] { reg.WriteString("Last\nKey", "v"); }), "Failed to set data for 'Last\nKey'");
    // A line break, an empty level in the middle, and two leading backslashes. One leading
    // backslash is accepted, but here a second one remains and makes an empty level.
    for (const char *key : {"a\nb", "a\\\\b", "\\\\a"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(reg.OpenKey(key, true));
    }
}

TEST(RegistryDataTest, WrittenValuesReadBackAsTheyWereGiven)
{
    RegistryData data = RegistryData::parse({});
    // Quotes and a "]" inside the path: the key line may not be cut at the first "]", and quotes
    // are kept as they are.
    const QString path = "HKEY_CURRENT_USER\\A \"quoted\" ]key";
    // The fields are name, type, text and dword. The empty name is the default value, 0xdeadbeef
    // does not fit a signed 32-bit number, and the type Other carries its data as the raw text
    // after "=".
    const QList<RegistryValue> values = {{"", RegistryValue::Type::String, "de\\fault\"", 0},
                                         {"n\"a\\me", RegistryValue::Type::DWord, {}, 0xdeadbeef},
                                         {"raw", RegistryValue::Type::Other, "hex(2):41,00", 0},
                                         {"Grüße", RegistryValue::Type::String, "Müller", 0}};
    for (const RegistryValue &v : values)
        ASSERT_TRUE(setIn(data, path, v));
    // Refused edits leave data alone, so the counts below still see one key with four values.
    EXPECT_FALSE(setIn(data, path, {"broken", RegistryValue::Type::String, "line\nbreak", 0}));
    EXPECT_FALSE(setIn(data, "HKEY_CURRENT_USER\\X\n[Y]", values[0]));
    const RegistryData again = RegistryData::parse(data.serialize());
    EXPECT_TRUE(again.problems().isEmpty()) << again.problems().join('\n').toStdString();
    ASSERT_EQ(again.keys().size(), 1);
    EXPECT_EQ(again.keys()[0].path, path);
    ASSERT_EQ(again.keys()[0].values.size(), values.size());
    // Compared by index, so the order of writing has to survive as well.
    for (qsizetype i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        const RegistryValue v = again.key(0).values[i];
        EXPECT_EQ(v.name, values[i].name);
        EXPECT_EQ(v.type, values[i].type);
        EXPECT_EQ(v.text, values[i].text);
        EXPECT_EQ(v.dword, values[i].dword);
    }
    // Parsing and serializing again adds or drops nothing.
    EXPECT_EQ(again.serialize(), data.serialize());
}

// Comments, deletions, CRLF, a Windows-1252 byte: a write changes its one line and nothing else.
const QByteArray kKept = "REGEDIT4\r\n"
                         "\r\n"
                         "; exported by hand\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                         "\"Name\"=\"M\xFCller\"\r\n"
                         "\"Old\"=-\r\n"
                         "\r\n"
                         "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
                         "\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit]\r\n";

// kKept ends with the Regedit key line, so what a row appends becomes the content of that key.
// Each row gives the whole file before and after, and any stray change shows in the comparison.
TEST_F(RegistryTest, AWriteChangesTheLinesOfItsValueAndNoOtherByte)
{
    const QByteArray view = "\"View\"=dword:00000001\r\n";
    const QByteArray last = "\"LastKey\"=\"HKEY_CURRENT_USER\\\\Software\"\r\n";
    const QByteArray written = "\"LastKey\"=\"HKEY_CURRENT_USER\\\\Software\\\\Morvane\\\\Lintaro\"\r\n";
    // A new value goes after the key's last value and before the trailing comment. For the missing
    // key, lastIndexOf finds the Regedit line, as "[-HKEY" does not match; the text left ends in a
    // blank line, so no other is added before the new key. The last row has Windows-1252 text
    // behind a UTF-8 mark, and both must stay.
    const struct { const char *name; QByteArray before, after; } rows[] = {
        {"value replaced in place", kKept + last + view, kKept + written + view},
        {"value added after the key's values", kKept + view + "; trailing\r\n", kKept + view + written + "; trailing\r\n"},
        {"key added at the end", kKept.left(kKept.lastIndexOf("[HKEY")),
         kKept.left(kKept.lastIndexOf("[HKEY")) + kKept.mid(kKept.lastIndexOf("[HKEY")) + written},
        {"with a byte order mark", "\xEF\xBB\xBF" + kKept + last, "\xEF\xBB\xBF" + kKept + written},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        put(row.before);
        Registry reg;
        // Makes the key only in the row that lacks it; elsewhere it opens the one in the file.
        ASSERT_TRUE(reg.OpenKey(kRegedit, true));
        reg.WriteString("LastKey", "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro");
        EXPECT_EQ(get(), row.after);
        ASSERT_TRUE(reg.OpenKey("Software\\Other", false));
        EXPECT_EQ(reg.ReadString("Name"), QStringLiteral("Müller")) << "Windows-1252 reads as such";
        // A deletion line for a value or a key must not make that value or key exist.
        EXPECT_FALSE(reg.ValueExists("Old"));
        EXPECT_FALSE(reg.OpenKey("Software\\Gone", false));
        EXPECT_TRUE(RegistryData::parse(get()).problems().isEmpty());
    }
}

TEST(RegistryDataTest, DeletionLinesApplyAsAnImportWould)
{
    const QString k = "HKEY_CURRENT_USER\\K";
    // Lines take effect in file order. With "a", "b" and then "A"=- only "b" is left, as names
    // ignore case. Deleting K takes K\Sub along but not Kx, which merely begins with the same
    // letters.
    const struct { const char *name; QByteArray text; QStringList keys; QStringList valuesOfK; } rows[] = {
        {"value deleted", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n\"b\"=\"2\"\n\"A\"=-\n", {k}, {"b"}},
        {"value deleted, then set again", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"a\"=-\n\"a\"=\"1\"\n", {k}, {"a"}},
        {"key and subkeys deleted", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n[HKEY_CURRENT_USER\\K\\Sub]\n[HKEY_CURRENT_USER\\Kx]\n"
                                    "[-hkey_current_user\\k]\n", {"HKEY_CURRENT_USER\\Kx"}, {}},
        {"deleted, then made again empty", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n[-HKEY_CURRENT_USER]\n"
                                           "[HKEY_CURRENT_USER\\K]\n\"b\"=\"2\"\n", {k}, {"b"}},
        {"values under a deleted key count for nothing", "REGEDIT4\n[-HKEY_CURRENT_USER\\K]\n\"a\"=\"1\"\n", {}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const RegistryData data = RegistryData::parse(row.text);
        QStringList keys;
        for (const auto &key : data.keys())
            keys << key.path;
        EXPECT_EQ(keys, row.keys);
        QStringList values;
        // A deleted key is not found, which leaves the list empty as its row expects.
        if (const auto key = data.find(k))
            for (const auto &v : key->values)
                values << v.name;
        EXPECT_EQ(values, row.valuesOfK);
        // Deletion lines are applied to what is read but stay in the text.
        EXPECT_EQ(data.serialize(), row.text);

        // A write after a deletion lands where it counts: after it.
        RegistryData written = data;
        // In the last row K ends up deleted, so the write has to make the key again below the
        // deletion instead of adding to the lines that count for nothing.
        ASSERT_TRUE(setIn(written, k, {"a", RegistryValue::Type::String, "new", 0}));
        const std::optional<RegistryKey> key = written.find(k);
        ASSERT_TRUE(key);
        // The name is matched without regard to case, since a write may keep a spelling already in
        // the file.
        const auto it = std::find_if(key->values.begin(), key->values.end(),
                                     [](const RegistryValue &v) { return v.name.compare(u"a", Qt::CaseInsensitive) == 0; });
        ASSERT_NE(it, key->values.end());
        EXPECT_EQ(it->text, "new");
        // Starting the search two bytes before the end skips the final newline and finds the one
        // before the last line. Only what precedes that line is compared, because the last line
        // itself may be the one replaced, as when "a" was deleted and then set again.
        EXPECT_TRUE(written.serialize().startsWith(row.text.left(row.text.lastIndexOf('\n', row.text.size() - 2))));
    }
}

TEST(RegistryDataTest, AValueAfterHexDataThatRunsOnIsNotSwallowed)
{
    // The last line of the hex data ends in '\', so it would take the next line as its own.
    const QByteArray text = "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"Bin\"=hex:01,\\\n  02,\\";
    RegistryData data = RegistryData::parse(text);
    ASSERT_TRUE(setIn(data, "HKEY_CURRENT_USER\\K", {"a", RegistryValue::Type::String, "1", 0}));
    // The open end of the hex data is not repaired; whatever the write needs to separate the new
    // value comes after it.
    EXPECT_TRUE(data.serialize().startsWith(text));
    const RegistryData again = RegistryData::parse(data.serialize());
    const std::optional<RegistryKey> key = again.find("HKEY_CURRENT_USER\\K");
    ASSERT_TRUE(key);
    ASSERT_EQ(key->values.size(), 2);
    // The continued lines are joined without their backslashes and blanks, and nothing of the
    // added text has got into the data.
    EXPECT_EQ(key->values[0].text, "hex:01,02,");
    EXPECT_EQ(key->values[1].text, "1");
}

TEST(RegistryDataTest, AKeyAfterHexDataEndingInSeveralBackslashesKeepsItsLine)
{
    // Each '\' the data ends in takes one more line, and a run split by blanks counts whole.
    for (const QByteArray &text : {QByteArray("REGEDIT4\n[K]\n\"\"=hex\\\\\\"),
                                  QByteArray("REGEDIT4\n[K]\n\"\"=hex\\\\ \\")}) {
        SCOPED_TRACE(text.toStdString());
        RegistryData data = RegistryData::parse(text);
        // Both texts end in three backslashes, so three lines after them are taken as data. The
        // new key line has to come later than those.
        ASSERT_TRUE(setIn(data, "HKEY_CURRENT_USER\\New", {"a", RegistryValue::Type::String, "1", 0}));
        EXPECT_TRUE(data.serialize().startsWith(text));
        const RegistryData again = RegistryData::parse(data.serialize());
        const std::optional<RegistryKey> key = again.find("HKEY_CURRENT_USER\\New");
        // A swallowed key line would leave nothing to find, and a swallowed value line would leave
        // the key empty.
        ASSERT_TRUE(key);
        ASSERT_EQ(key->values.size(), 1);
        EXPECT_EQ(key->values[0].text, "1");
    }
}

TEST(RegistryDataTest, KeyPathsKeepToTheRegistrysLimits)
{
    // The root counts as a level: deep(3, 255) is HKEY_CURRENT_USER followed by two names of 255
    // characters.
    const auto deep = [](int levels, int length) {
        QStringList parts{"HKEY_CURRENT_USER"};
        while (parts.size() < levels)
            parts << QString(length, u'k');
        return parts.join(u'\\');
    };
    const struct { const char *name; QString path; bool usable; } rows[] = {
        {"512 levels", deep(512, 3), true},
        {"513 levels", deep(513, 3), false},
        {"a name of 255 characters", deep(3, 255), true},
        {"a name of 256 characters", deep(3, 256), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RegistryData::validPath(row.path), row.usable);
        // The key is named, its parent deleted, and the key named again with a value. For the
        // 512-level path, whose names are all "kkk", the deletion really removes it; for the
        // 255-character names it matches nothing and the key is simply named twice.
        const QByteArray text = "REGEDIT4\n[" + row.path.toUtf8() + "]\n[-HKEY_CURRENT_USER\\kkk]\n[" + row.path.toUtf8()
                              + "]\n\"v\"=\"1\"\n";
        const RegistryData data = RegistryData::parse(text);
        const QStringList unusable{"line 2: unusable key path", "line 4: unusable key path",
                                   "line 5: value outside of a key"};
        EXPECT_EQ(data.problems(), row.usable ? QStringList() : unusable);
        ASSERT_EQ(data.keys().size(), row.usable ? 1 : 0);
        if (row.usable) {
            EXPECT_EQ(data.keys()[0].values.size(), 1) << "deleted with its parent, then made again";
        }
    }
}

TEST_F(RegistryTest, AWriteThatChangesNothingReplacesNothing)
{
    // Spelled as a writer here would not do it, with a lower-case name, blanks around "=" and a
    // short dword, so a needless rewrite would change the file.
    put("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\r\n\"bscontrol\" = dword:1\r\n\r\n"
        "[HKEY_CURRENT_USER\\" + kRegedit.toUtf8() + "]\r\n\"LastKey\"=\"HKEY_CURRENT_USER\\\\Software\"\r\n");
    const struct { const char *name; std::function<void()> write; } rows[] = {
        {"the page's key opened to be made", [] { ASSERT_TRUE(Registry().OpenKey(kLintaro, true)); }},
        {"the same LastKey", [] {
             Registry reg;
             ASSERT_TRUE(reg.OpenKey(kRegedit, true));
             reg.WriteString("LastKey", "HKEY_CURRENT_USER\\Software");
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The bytes alone could not tell an untouched file from one replaced by an equal copy, so
        // the stamps before and after are compared.
        const platform::FileStamp before = platform::readFileSnapshot(platform::RegistryFilePath()).stamp;
        row.write();
        EXPECT_EQ(platform::readFileSnapshot(platform::RegistryFilePath()).stamp, before) << "the file was replaced";
    }
    // The same dword written otherwise ("dword:1" for 00000001) is the same file.
    const QByteArray text = get();
    const RegistryData data = RegistryData::parse(text);
    // The edit succeeds and gives back the very same text, so the line is not put into the usual
    // spelling either.
    EXPECT_EQ(data.withValue("HKEY_CURRENT_USER\\" + kLintaro, {"BSControl", RegistryValue::Type::DWord, {}, 1}), text);
}

TEST_F(RegistryTest, AFileAtTheSizeLimitIsReadAndWrittenAndNeverPushedPastIt)
{
    QByteArray file = "REGEDIT4\n\n[HKEY_CURRENT_USER\\" + kRegedit.toUtf8() + "]\n\"LastKey\"=\"a\"\n";
    // Short keys fill the file until at most 64 bytes are left, which leaves enough room for the
    // last key to make up the exact size.
    for (int i = 0; file.size() < platform::kMaxStoredFileSize - 64; ++i)
        file += "[A\\" + QByteArray::number(i) + "]\n";
    // The 11 bytes are what surrounds the run of "v": 4 for the "[Z]" line, 5 up to the opening
    // quote and 2 for the closing quote and newline.
    file += "[Z]\n\"v\"=\"" + QByteArray(platform::kMaxStoredFileSize - file.size() - 11, 'v') + "\"\n";
    ASSERT_EQ(file.size(), platform::kMaxStoredFileSize);
    put(file);
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kRegedit, false));
    EXPECT_EQ(reg.ReadString("LastKey"), "a");
    // "b" is as long as "a", so the file stays exactly at the limit.
    reg.WriteString("LastKey", "b");
    EXPECT_EQ(get().size(), platform::kMaxStoredFileSize) << "a write that fits is made";
    const QByteArray before = get();
    // The longer value would make the file one byte too big; the write raises and the old file
    // remains.
    EXPECT_EQ(errorOf([&] { reg.WriteString("LastKey", "bc"); }), "Failed to set data for 'LastKey'") << "one byte past";
    EXPECT_EQ(get(), before);
}

TEST(RegistryDataTest, TenAndAHundredTimesTheUsualKeysAllReadAndWrite)
{
    // The larger count is there for lookups and edits whose cost would grow badly with the number
    // of keys.
    for (const int count : {400, 40000}) {
        SCOPED_TRACE(count);
        QByteArray text = "REGEDIT4\n";
        // Each key stores its own index, padded to eight hex digits, so a lookup that lands on the
        // wrong key shows at once.
        for (int i = 0; i < count; ++i)
            text += "\n[HKEY_CURRENT_USER\\Software\\Many\\Key" + QByteArray::number(i) + "]\n\"v\"=dword:" +
                    QByteArray::number(i, 16).rightJustified(8, '0') + "\n";
        RegistryData data = RegistryData::parse(text);
        ASSERT_EQ(data.keys().size(), count);
        for (const int i : {0, count / 2, count - 1}) {
            const std::optional<RegistryKey> key = data.find("hkey_current_user\\software\\many\\KEY" + QString::number(i));
            ASSERT_TRUE(key);
            EXPECT_EQ(key->values.value(0).dword, uint32_t(i));
        }
        ASSERT_TRUE(setIn(data, "HKEY_CURRENT_USER\\Software\\Many\\Key0", {"v", RegistryValue::Type::DWord, {}, 7}));
        const QByteArray out = data.serialize();
        // 00000000 became 00000007, which is the same length, so the size may not change.
        EXPECT_EQ(out.size(), text.size());
        // The first blank line, right after the header, begins at byte 8. Searching from 10 passes
        // it and finds the newline that ends Key0's value line.
        const qsizetype second = text.indexOf("\n\n[", 10);
        EXPECT_EQ(out.mid(second), text.mid(second)) << "only the first key's value changed";
        EXPECT_TRUE(out.left(second).endsWith("=dword:00000007"));
    }
}

} // namespace
