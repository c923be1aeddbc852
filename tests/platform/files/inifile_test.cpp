/*
 * Pins down the settings file byte by byte: what a read makes of hand-edited, damaged or oddly
 * encoded content, and which bytes a write may touch. A test typically puts raw bytes in place,
 * works on them through an IniFile, and compares both the values read and the raw file afterwards.
 * The helpers bypass IniFile, so a mistake shared by its reading and writing cannot cancel itself
 * out. Several tests keep one IniFile while the file changes underneath, which shows that reads
 * and writes must start from the current content.
 */
#include "files/atomicfile.h"
#include "files/configdir.h"
#include "core/exceptions.h"
#include "files/inifile.h"
#include "fakes.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using platform::EIniFileException;
using platform::IniFile;

namespace {

const QString kName = QStringLiteral("PINGINI.ini");

class IniFileTest : public ::testing::Test {
protected:
    // Worked out anew on each call, so it follows the config directory in force at that moment.
    static QString path() { return platform::ConfigFilePath(kName); }
    // Truncates and rewrites the existing file instead of replacing it, so the inode stays the
    // same; the tests on edits in place depend on that.
    static void put(const QByteArray &content)
    {
        QDir().mkpath(platform::ConfigDir());
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }
    static QByteArray get()
    {
        QFile f(path());
        // The marker keeps a file that cannot be opened apart from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    testsupport::CleanConfigDir clean_;
};

TEST_F(IniFileTest, NamesCompareCaseInsensitivelyAndFirstMatchWins)
{
    // Extra stands only in the second section of that name and reads as missing, because sections
    // whose names match are not merged. The write with "VALUE" changes the first Value line and
    // keeps its spelling.
    put("[Ping]\nValue=first\nvalue=second\n[PING]\nValue=other section\nExtra=x\n");
    const struct { const char *section, *ident, *expected; } rows[] = {
        {"Ping", "Value", "first"}, {"PING", "VALUE", "first"}, {"ping", "value", "first"},
        {" ping ", " value ", "first"}, {"PING", "Extra", "<default>"}, {"Pong", "Value", "<default>"},
    };
    IniFile ini(kName);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.ident);
        EXPECT_EQ(ini.ReadString(row.section, row.ident, "<default>"), QString(row.expected));
    }
    ini.WriteString("ping", "VALUE", "new");
    EXPECT_EQ(get(), QByteArray("[Ping]\nValue=new\nvalue=second\n[PING]\nValue=other section\nExtra=x\n"));
}

TEST_F(IniFileTest, WritesKeepOrderCommentsAndForeignLines)
{
    // TIMEOUT must land after TTL, the last key of its section, and before the blank line. The
    // file lacks a final line end, so one has to follow "Z=9" before the new section and its
    // separating blank line.
    put("; written by hand\n[Other]\nA=1\n\n[PING]\nSIZE=56\n  odd line without equals\nTTL=64\n\n"
        "# trailing comment\n[Last]\nZ=9");
    IniFile ini(kName);
    ini.WriteString("PING", "ttl", "66");
    ini.WriteString("PING", "TIMEOUT", "4000");
    ini.WriteString("TABSHEET", "AKTIV", "TabSheetPing");
    EXPECT_EQ(get(), QByteArray("; written by hand\n[Other]\nA=1\n\n[PING]\nSIZE=56\n  odd line without equals\n"
                                "TTL=66\nTIMEOUT=4000\n\n# trailing comment\n[Last]\nZ=9\n\n"
                                "[TABSHEET]\nAKTIV=TabSheetPing\n"));
    // The line without an equals sign survives in the file but is not listed as a key.
    EXPECT_EQ(ini.ReadSection("Ping"), (QStringList{"SIZE", "TTL", "TIMEOUT"}));
}

TEST_F(IniFileTest, LineEndsAndAByteOrderMarkAreUnderstoodAndKept)
{
    // Read both kinds of value, then write into the section and into a new one.
    const struct { const char *what; QByteArray before, after; } rows[] = {
        {"CR LF", "[PING]\r\nValue=host\r\nSIZE=100\r\n",
         "[PING]\r\nValue=host\r\nSIZE=100\r\nTTL=64\r\n\r\n[PINGFavoriten]\r\n0=a\r\n"},
        {"byte order mark", "\xEF\xBB\xBF[PING]\nValue=host\nSIZE=100\n",
         "\xEF\xBB\xBF[PING]\nValue=host\nSIZE=100\nTTL=64\n\n[PINGFavoriten]\n0=a\n"},
        {"byte order mark and CR LF", "\xEF\xBB\xBF[PING]\r\nValue=host\r\nSIZE=100\r\n",
         "\xEF\xBB\xBF[PING]\r\nValue=host\r\nSIZE=100\r\nTTL=64\r\n\r\n[PINGFavoriten]\r\n0=a\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        put(row.before);
        IniFile ini(kName);
        // If the mark counted as part of the first line, [PING] would not be recognised; if the CR
        // stayed in the value, this would be "host\r" and "100\r" would not parse as a number.
        EXPECT_EQ(ini.ReadString("PING", "Value", "<default>"), "host");
        EXPECT_EQ(ini.ReadInteger("PING", "SIZE", 56), 100);
        ini.WriteString("PING", "TTL", "64");
        ini.WriteString("PINGFavoriten", "0", "a");
        // Added lines take the line end already in use, including the blank line before the new
        // section.
        EXPECT_EQ(get(), row.after);
    }
}

TEST_F(IniFileTest, ReadIntegerAcceptsPlainSignedDecimalOnly)
{
    // The limits are those of int32_t: 2147483647 is taken and 2147483648 gives the default
    // instead of wrapping round. The longest rows would not fit 64 bits either. Digits of other
    // scripts, blanks, hex and exponents are refused as well.
    const struct { const char *stored; int32_t expected; } rows[] = {
        {"100", 100}, {"-5", -5}, {"+7", 7}, {"0", 0}, {"-0", 0}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"abc", -1}, {"", -1}, {"12a", -1}, {" 12", -1}, {"12 ", -1}, {"99999999999", -1},
        {"2147483648", -1}, {"-2147483649", -1}, {"99999999999999999999", -1}, {"-99999999999999999999", -1}, {"+", -1}, {"-", -1}, {"0x10", -1}, {"1e3", -1},
        {"1 2", -1}, {"١٢", -1},
    };
    IniFile ini(kName);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string("stored '") + row.stored + "'");
        ini.WriteString("PING", "SIZE", QString::fromUtf8(row.stored));
        // Shows that the text was stored exactly, so a default from ReadInteger comes from its
        // parsing and not from a damaged value.
        EXPECT_EQ(ini.ReadString("PING", "SIZE", "<none>"), QString::fromUtf8(row.stored));
        EXPECT_EQ(ini.ReadInteger("PING", "SIZE", -1), row.expected);
    }
    EXPECT_EQ(ini.ReadInteger("PING", "missing", 4000), 4000);
}

TEST_F(IniFileTest, ValuesRoundTripExactly)
{
    // Reading strips outer blanks and one pair of quotes, so padded and quoted values only survive
    // if writing protects them. The last row holds the same character as a byte order mark, which
    // inside a value is ordinary text. QString() equals an empty string, and the "<default>"
    // passed to the read tells it from a missing key.
    const QString rows[] = {u"plain"_qs, u"  padded  "_qs, u"\t"_qs, u"\"quoted\""_qs, u"\""_qs, u"a=b=c"_qs,
                            u"x ; y"_qs, u"[not a section]"_qs, u"Grüße, ÄÖÜ"_qs, u"C:\\path\\file"_qs, QString(),
                            u"\uFEFFzero-width no-break space first"_qs};
    IniFile ini(kName);
    for (const QString &row : rows) {
        SCOPED_TRACE(row.toStdString());
        ini.WriteString("S", "k", row);
        EXPECT_EQ(ini.ReadString("S", "k", "<default>"), row);
        // The same key is written again in each round, so exactly one entry shows that a write
        // replaces the line and does not add a second.
        EXPECT_EQ(ini.ReadSection("S"), QStringList{"k"});
    }
}

TEST_F(IniFileTest, HandEditedValuesLoseTheirBlanksAndOneQuotePair)
{
    // Four quotes lose the outer two and leave two. Blanks inside quotes are kept, while those
    // around a bare value go.
    put("[S]\na =  spaced  \nb=\"  kept  \"\nc=\"\"\"\"\n");
    IniFile ini(kName);
    EXPECT_EQ(ini.ReadString("S", "A", ""), "spaced");
    EXPECT_EQ(ini.ReadString("S", "b", ""), "  kept  ");
    EXPECT_EQ(ini.ReadString("S", "c", ""), "\"\"");
    // The stored text is "spaced", which is no number, so the default comes back.
    EXPECT_EQ(ini.ReadInteger("S", "a", 1), 1);
}

TEST_F(IniFileTest, ReadSectionListsKeysInFileOrderOnce)
{
    put("[PINGFavoriten]\n5=five\nx y=space\n0=zero\n5=duplicate\nÄ=umlaut\n=no name\n;0=comment\n"
        "no equals\n  7 = seven \n[other]\n1=elsewhere\n[pingfavoriten]\n9=second copy\n");
    IniFile ini(kName);
    // The second 5, the line without a name, the comment and the line without equals yield no
    // keys, and " 7 " loses its blanks. The 9 belongs to a later copy of the section and stays
    // out.
    EXPECT_EQ(ini.ReadSection("pingFAVORITEN"), (QStringList{"5", "x y", "0", "Ä", "7"}));
    EXPECT_EQ(ini.ReadString("PINGFavoriten", "5", ""), "five");
    EXPECT_EQ(ini.ReadString("PINGFavoriten", "7", ""), "seven");
    EXPECT_EQ(ini.ReadString("PINGFavoriten", "9", "<default>"), "<default>");
    EXPECT_TRUE(ini.ReadSection("missing").isEmpty());
}

TEST_F(IniFileTest, BrokenFilesLoadWhatTheyCanAndKeepTheRest)
{
    static const char raw[] = "\x00\xff\xfe[\x01]\n\xc3\x28 invalid utf8\n[PING]\nValue=ok\n\x80\x81=\xfe\n";
    // The content starts with a zero byte, so the length must be given; a constructor that looks
    // for the terminator would stop at once. The 1 taken off is the terminator the compiler adds.
    const QByteArray binary(raw, sizeof raw - 1);
    const QByteArray longLine = "[PING]\nLong=" + QByteArray(1 << 20, 'x') + "\nValue=ok\n";
    // A header without its bracket opens no section, so "lost" is not found. A CR alone ends no
    // line, so the last row is one long line with no value to read.
    const struct { const char *name; QByteArray content; const char *value; } rows[] = {
        {"binary garbage", binary, "ok"},
        {"1 MB line", longLine, "ok"},
        {"no final newline", "[PING]\nValue=ok", "ok"},
        {"section twice", "[PING]\nValue=ok\n[PING]\nValue=later\n", "ok"},
        {"key twice", "[PING]\nValue=ok\nVALUE=later\n", "ok"},
        {"header without bracket", "[PING\nValue=lost\n[PING]\nValue=ok\n", "ok"},
        {"only a CR", "[PING]\rValue=x\r", "<default>"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        put(row.content);
        IniFile ini(kName);
        EXPECT_EQ(ini.ReadString("PING", "Value", "<default>"), QString(row.value));
        ini.WriteString("TABSHEET", "AKTIV", "TabSheetPing");
        const QByteArray after = get();
        QByteArray kept = row.content;
        // A missing final line end is the one addition allowed before the new section; the earlier
        // bytes must otherwise match exactly.
        if (!kept.endsWith('\n'))
            kept += '\n';
        EXPECT_TRUE(after.startsWith(kept)) << "earlier lines changed";
        EXPECT_EQ(after.mid(kept.size()), QByteArray("\n[TABSHEET]\nAKTIV=TabSheetPing\n"));
        EXPECT_EQ(ini.ReadString("PING", "Value", "<default>"), QString(row.value));
    }
}

TEST_F(IniFileTest, FirstWriteCreatesDirectoryAndFile)
{
    const QByteArray saved = qgetenv("LINTARO_CONFIG_DIR");
    const QString nested = platform::ConfigDir() + "/not/yet/there";
    qputenv("LINTARO_CONFIG_DIR", nested.toUtf8());
    IniFile ini(kName);
    EXPECT_EQ(ini.ReadString("TABSHEET", "AKTIV", "<default>"), "<default>");
    // Reading a file that does not exist gives the default and must not create its directory; only
    // the write does that.
    EXPECT_FALSE(QDir(nested).exists());
    ini.WriteString("TABSHEET", "AKTIV", "TabSheetPing");
    QFile f(nested + "/PINGINI.ini");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The first section of a new file has no blank line before it, unlike one appended to existing
    // content.
    EXPECT_EQ(f.readAll(), QByteArray("[TABSHEET]\nAKTIV=TabSheetPing\n"));
    qputenv("LINTARO_CONFIG_DIR", saved);
}

TEST_F(IniFileTest, WriteOverADirectoryRaisesAndChangesNothing)
{
    // A directory stands where the file should be. The entry inside lets the last check see that a
    // failed write did not clear it away.
    ASSERT_TRUE(QDir().mkpath(path() + "/inside"));
    IniFile ini(kName);
    try {
        ini.WriteString("PING", "Value", "x");
        FAIL() << "no exception";
    } catch (const EIniFileException &e) {
        // The message must name the path, so that the user can tell which file is meant.
        EXPECT_NE(std::string(e.what()).find(path().toStdString()), std::string::npos) << e.what();
    }
    EXPECT_THROW(ini.RewriteSection("PINGFavoriten", {"a"}), EIniFileException);
    EXPECT_TRUE(QDir(path() + "/inside").exists());
}

TEST_F(IniFileTest, WriteIntoReadOnlyDirectoryRaisesAndChangesNothing)
{
    put("[PING]\nValue=old\n");
    // Without write permission on the directory no entry can be created or renamed in it, although
    // the file itself could still be written in place.
    QFile::setPermissions(platform::ConfigDir(), QFile::ReadOwner | QFile::ExeOwner);
    IniFile ini(kName);
    {
        const testsupport::PermissionsApply asUser;
        // Root is not held back by permission bits, so the refusal expected below means something
        // only if the guard took effect.
        ASSERT_TRUE(asUser.ok());
        EXPECT_THROW(ini.WriteString("PING", "Value", "new"), EIniFileException);
    }
    // Write permission comes back so that entries in the directory can be removed again.
    QFile::setPermissions(platform::ConfigDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(get(), QByteArray("[PING]\nValue=old\n"));
}

TEST_F(IniFileTest, RewriteSectionReplacesTheCopyThatIsReadAtOnceOrNotAtAll)
{
    put("[PINGFavoriten]\nzeta=a\n[PING]\nValue=h\n[pingfavoriten]\n0=old\n");
    IniFile ini(kName);
    // The position in the list becomes the key, so "zeta" disappears and the values go to 0, 1 and
    // 2. The empty one is kept as "1=" and does not shift those after it.
    ini.RewriteSection("PINGFavoriten", {"a", "", "b b"});
    EXPECT_EQ(ini.ReadSection("PINGFavoriten"), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(ini.ReadString("PINGFavoriten", "2", ""), "b b");
    EXPECT_EQ(ini.ReadString("PING", "Value", ""), "h");
    EXPECT_EQ(get(), QByteArray("[PINGFavoriten]\n0=a\n1=\n2=b b\n[PING]\nValue=h\n[pingfavoriten]\n0=old\n"));

    const QByteArray before = get();
    // "fine" comes first and is valid, so an entry-by-entry write would already have changed the
    // file before reaching the bad one. The check has to cover the whole list before anything is
    // written.
    EXPECT_THROW(ini.RewriteSection("PINGFavoriten", {"fine", "bad\n[PING]"}), EIniFileException);
    EXPECT_EQ(get(), before) << "a refused entry leaves the whole list as it was";
}

TEST_F(IniFileTest, EntriesThatWouldInjectLinesAreRefused)
{
    put("[PING]\nValue=old\n");
    // Each row would read back as something else: a line break starts a new line, "=" moves the
    // split between key and value, "[" looks like a header, ";" and "#" start a comment, and "]"
    // ends a section name early. Empty names are refused too.
    const struct { const char *section, *ident, *value; } rows[] = {
        {"PING", "Value", "x\n[PING]\nValue=evil"}, {"PING", "Value", "x\rTTL=1"},
        {"PING", "a\nb", "v"}, {"PING", "a=b", "v"}, {"PING", "[S]", "v"}, {"PING", ";c", "v"}, {"PING", "#c", "v"},
        {"PING", "", "v"}, {"PI]NG", "k", "v"}, {"P\nG", "k", "v"}, {"", "k", "v"},
    };
    IniFile ini(kName);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.ident + "=" + row.value);
        EXPECT_THROW(ini.WriteString(row.section, row.ident, row.value), EIniFileException);
        EXPECT_EQ(get(), QByteArray("[PING]\nValue=old\n"));
    }
}

TEST_F(IniFileTest, EightBitTextReadsAsWindows1252AndKeepsItsBytes)
{
    // The first two rows store the same text in different bytes, 0xFC alone and 0xC3 0xBC. A
    // sequence that is not valid UTF-8 is read as Windows-1252, so 0xC3 0x28 shows as two
    // characters.
    const struct { const char *name; QByteArray stored; QString shown; } rows[] = {
        {"Windows-1252", "M\xFCller-PC", QStringLiteral("Müller-PC")},
        {"UTF-8", "M\xC3\xBCller-PC", QStringLiteral("Müller-PC")},
        {"0x80 to 0x9f", "\x80\x8a\x9f\x81", QStringLiteral("€ŠŸ\u0081")},
        {"broken UTF-8 sequence", "\xC3\x28", QStringLiteral("Ã(")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray file = "; mine\r\n[PING]\r\nValue=" + row.stored + "\r\n[PINGFavoriten]\r\n0=" + row.stored +
                                "\r\n1=a.example\r\n";
        put(file);
        IniFile ini(kName);
        EXPECT_EQ(ini.ReadString("PING", "Value", ""), row.shown);
        // The text equals what is already stored, so the bytes must stay. Encoding it afresh as
        // UTF-8 would turn 0xFC into 0xC3 0xBC.
        ini.WriteString("PING", "Value", row.shown);
        EXPECT_EQ(get(), file) << "the same text written back keeps its bytes";
        // The eight-bit entry moves from key 0 to key 1 and still keeps its stored bytes, so a
        // rewrite has to match entries by their text and not by their key.
        ini.RewriteSection("PINGFavoriten", {"a.example", row.shown, "new.example"});
        EXPECT_EQ(get(), "; mine\r\n[PING]\r\nValue=" + row.stored + "\r\n[PINGFavoriten]\r\n0=a.example\r\n1=" +
                             row.stored + "\r\n2=new.example\r\n");
        EXPECT_EQ(ini.ReadString("PINGFavoriten", "1", ""), row.shown);
    }
}

TEST_F(IniFileTest, RewriteSectionKeepsItsPlaceCommentsAndUnchangedEntries)
{
    // The old entries stand between two comments and use the keys 0 and 7. The new ones must take
    // that same place, numbered from 0 and without the extra blanks, with "; after" still behind
    // them.
    put("[PING]\nValue=h\n[PINGFavoriten]\n; my hosts\n 0 = b.example \n7=a.example\n; after\n\n[TABSHEET]\nAKTIV=x\n"
        "[pingfavoriten]\n; second copy\n0=old\n");
    IniFile ini(kName);
    ini.RewriteSection("PINGFavoriten", {"a.example", "b.example", "c.example"});
    EXPECT_EQ(get(), QByteArray("[PING]\nValue=h\n[PINGFavoriten]\n; my hosts\n0=a.example\n1=b.example\n2=c.example\n"
                                "; after\n\n[TABSHEET]\nAKTIV=x\n[pingfavoriten]\n; second copy\n0=old\n"));
    const QByteArray once = get();
    ini.RewriteSection("PINGFavoriten", {"a.example", "b.example", "c.example"});
    EXPECT_EQ(get(), once) << "an unchanged list is not rewritten";
    // With no entry to mark the place, new ones go after the last comment, which first needs the
    // line end it lacks.
    put("[PINGFavoriten]\n; only a comment");
    ini.RewriteSection("PINGFavoriten", {"x"});
    EXPECT_EQ(get(), QByteArray("[PINGFavoriten]\n; only a comment\n0=x\n"));
}

TEST_F(IniFileTest, LaterCopiesOfASectionStayByteForByte)
{
    // No read sees them, and no write of the favourites touches them: CR LF, a Windows-1252
    // byte, a comment, a key twice, a third copy, no line end at the very end.
    const QByteArray later = "[pingfavoriten]\r\n; kept\r\n0=M\xFCller\r\n0=twice\r\n 5 = spaced \r\n[Other]\r\nk=v\r\n"
                             "[PINGFAVORITEN]\r\n9=third";
    const QByteArray head = "[PING]\r\nValue=h\r\n[PINGFavoriten]\r\n";
    // The column "first" holds the entries expected in the first copy afterwards. Both ways of
    // writing are tried, and the emptied list leaves the header standing with nothing under it.
    const struct { const char *name; std::function<void(IniFile &)> write; QByteArray first; } rows[] = {
        {"a pick", [](IniFile &ini) { ini.RewriteSection("PINGFavoriten", {"a.example", "b.example"}); },
         "0=a.example\r\n1=b.example\r\n"},
        {"a new favourite", [](IniFile &ini) { ini.RewriteSection("PINGFavoriten", {"a.example", "b.example", "c.example"}); },
         "0=a.example\r\n1=b.example\r\n2=c.example\r\n"},
        {"an emptied list", [](IniFile &ini) { ini.RewriteSection("PINGFavoriten", {}); }, ""},
        {"a key added", [](IniFile &ini) { ini.WriteString("PINGFavoriten", "7", "x"); }, "0=b.example\r\n1=a.example\r\n7=x\r\n"},
        {"a key changed", [](IniFile &ini) { ini.WriteString("pingfavoriten", "0", "z"); }, "0=z\r\n1=a.example\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Rebuilt for each row, so that one write does not become the starting point of the next.
        put(head + "0=b.example\r\n1=a.example\r\n" + later);
        IniFile ini(kName);
        row.write(ini);
        EXPECT_EQ(get(), head + row.first + later);
        // Key 5 exists only in the second copy, and its absence from the first must not make the
        // read go on searching.
        EXPECT_EQ(ini.ReadString("PINGFavoriten", "5", "<default>"), "<default>") << "only the first copy is read";
        EXPECT_EQ(ini.ReadString("Other", "k", ""), "v");
    }
}

TEST_F(IniFileTest, AWriteThatChangesNothingReplacesNothing)
{
    // Blanks around the equals sign and quotes round a value differ from what a write would
    // produce. Whether something changed must therefore be judged by the values read, not by the
    // text of the lines.
    put("[TABSHEET]\r\nAKTIV = TabSheetPing\r\n[PINGFavoriten]\r\n0=b.example\r\n1=\"a.example\"\r\n");
    const struct { const char *name; std::function<void(IniFile &)> write; } rows[] = {
        {"the tab sheet at page creation", [](IniFile &ini) { ini.WriteString("TABSHEET", "AKTIV", "TabSheetPing"); }},
        {"the same list picked", [](IniFile &ini) { ini.RewriteSection("PINGFavoriten", {"b.example", "a.example"}); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        IniFile ini(kName);
        // Comparing content could not show a replacement by identical bytes, so the stamp of the
        // file is compared instead.
        const platform::FileStamp before = platform::readFileSnapshot(path()).stamp;
        row.write(ini);
        EXPECT_EQ(platform::readFileSnapshot(path()).stamp, before) << "the file was replaced";
    }
}

TEST_F(IniFileTest, AFileAtTheSizeLimitIsReadAndWrittenAndNeverPushedPastIt)
{
    QByteArray file = "[PING]\nValue=h\n[PINGFavoriten]\n0=a\n";
    // Fills the file with short sections up to just below the limit. A line here has at most 11
    // bytes, so the loop ends at least 22 bytes short, enough for the last section.
    for (int i = 0; file.size() < platform::kMaxStoredFileSize - 32; ++i)
        file += "[s" + QByteArray::number(i) + "]\n";
    // "[last]", its line end, "k=" and the final line end make 10 bytes, and the filler takes what
    // remains, so the file is exactly as large as the limit.
    file += "[last]\nk=" + QByteArray(platform::kMaxStoredFileSize - file.size() - 10, 'v') + '\n';
    ASSERT_EQ(file.size(), platform::kMaxStoredFileSize);
    put(file);
    IniFile ini(kName);
    EXPECT_EQ(ini.ReadString("PING", "Value", ""), "h");
    // The offset of "[last]" is the size the file had before that section was added, so the same
    // subtraction gives the length of the filler.
    EXPECT_EQ(ini.ReadString("last", "k", "").size(), platform::kMaxStoredFileSize - file.indexOf("[last]") - 10);
    // "h" becomes "i" with no change in length, so the full file can still be written; "ij" below
    // would need one byte more.
    ini.WriteString("PING", "Value", "i");
    EXPECT_EQ(get().size(), platform::kMaxStoredFileSize) << "a write that fits is made";
    EXPECT_EQ(ini.ReadString("PING", "Value", ""), "i");
    const QByteArray before = get();
    try {
        ini.WriteString("PING", "Value", "ij");
        ADD_FAILURE() << "one byte past the limit was written";
    } catch (const EIniFileException &e) {
        // The limit the manual and the README give.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path().toStdString() + ": " + path().toStdString() +
                                             " would become larger than the limit of 16 MiB");
    }
    EXPECT_EQ(get(), before);
}

TEST_F(IniFileTest, TenAndAHundredTimesTheUsualFavouritesReadAndRewriteWhole)
{
    for (const int count : {200, 2000, 20000}) {
        SCOPED_TRACE(count);
        QByteArray file = "[PING]\nValue=h\n[PINGFavoriten]\n";
        QStringList values;
        for (int i = 0; i < count; ++i) {
            // Counts down in six digits, from host000200 to host000001 for 200 entries. The fixed
            // width gives each value the same length, so the reversed list fills the same number
            // of bytes, which the size check below relies on.
            values << QStringLiteral("host%1.example").arg(count - i, 6, 10, QChar(u'0'));
            file += QByteArray::number(i) + '=' + values.last().toUtf8() + '\n';
        }
        put(file);
        IniFile ini(kName);
        const QStringList keys = ini.ReadSection("PINGFavoriten");
        ASSERT_EQ(keys.size(), count);
        // Reads each key on its own, so a lookup whose cost grows with the length of the list
        // would make the largest round very slow.
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(ini.ReadString("PINGFavoriten", keys[i], {}), values[i]) << i;
        std::reverse(values.begin(), values.end());
        ini.RewriteSection("PINGFavoriten", values);
        // After the rewrite the first, middle and last entries stand in for the whole list.
        for (const int i : {0, count / 2, count - 1})
            EXPECT_EQ(ini.ReadString("PINGFavoriten", QString::number(i), {}), values[i]);
        EXPECT_EQ(get().size(), file.size());
        EXPECT_EQ(ini.ReadString("PING", "Value", ""), "h");
    }
}

TEST_F(IniFileTest, AReadSeesWhatAnotherWriterPutThereAtOnce)
{
    // Written in place and at once, as an editor might: same size, same clock tick.
    IniFile ini(kName);
    for (const char *value : {"aaaa", "bbbb", "cccc"}) {
        SCOPED_TRACE(value);
        put(QByteArray("[PING]\nValue=") + value + '\n');
        EXPECT_EQ(ini.ReadString("PING", "Value", ""), QString(value));
        // Goes through the same object straight after the outside edit. The text is no number, so
        // the read below gives its default of 7; the next put drops the SIZE line again.
        ini.WriteString("PING", "SIZE", value);
        EXPECT_EQ(ini.ReadInteger("PING", "SIZE", 7), 7);
    }
}

TEST_F(IniFileTest, AnEditInPlaceWithinOneClockTickIsSeenByTheNextReadAndKeptByTheNextWrite)
{
    // Three versions of one size, one inode, written faster than the file times tick:
    // only the content tells them apart. Rounds, so that some fall within one tick.
    IniFile ini(kName);
    // The object lives through all rounds, so a copy it kept from the version before would show up
    // in the next check.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        put("[PING]\nValue=aaaa\n");
        ASSERT_EQ(ini.ReadString("PING", "Value", ""), "aaaa");
        put("[PING]\nValue=bbbb\n");
        ASSERT_EQ(ini.ReadString("PING", "Value", ""), "bbbb");
        put("[PING]\nValue=cccc\n");
        // No read comes between the last edit and this write, so the write must fetch the content
        // itself. Starting from what the last read saw would bring "bbbb" back.
        ini.WriteString("PING", "TTL", "64");
        ASSERT_EQ(get(), "[PING]\nValue=cccc\nTTL=64\n") << "the write started from an old version";
    }
}

TEST(IniFileName, PathsAreRefused)
{
    for (const char *name : {"", "../PINGINI.ini", "sub/PINGINI.ini", "/etc/passwd", ".."}) {
        SCOPED_TRACE(name);
        // The refusal comes from the constructor, before a read or write could use the path, so
        // this test needs no config directory of its own.
        EXPECT_THROW(IniFile{QString(name)}, EIniFileException);
    }
}

} // namespace
