// Files saved as UTF-16 by Windows programs (Notepad's "Unicode", the registry editor's
// export): read, and written back in their own encoding; broken ones left alone.
#include "core/exceptions.h"
#include "files/configdir.h"
#include "files/inifile.h"
#include "files/registry.h"
#include "fakes.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Not in the files these tests put down, so opening it with the create flag has to add a key line.
const QString kRegedit = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit");

// Builds the expected file bytes independently of the code under test: a byte order mark, then
// every UTF-16 code unit in the chosen byte order.
QByteArray utf16(const QString &text, bool little)
{
    // Two bytes for the mark and two for each unit. size() counts units, so a character outside
    // the basic plane takes four bytes; the loop fills all of them, which is why the buffer may
    // start uninitialized.
    QByteArray out(2 + 2 * text.size(), Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    // The mark U+FEFF comes out as FF FE in little-endian order and FE FF in big-endian order.
    little ? qToLittleEndian<char16_t>(u'\uFEFF', p) : qToBigEndian<char16_t>(u'\uFEFF', p);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        little ? qToLittleEndian(unit, p + 2 + 2 * i) : qToBigEndian(unit, p + 2 + 2 * i);
    }
    return out;
}

// Replaces the whole file with these bytes. A failed ASSERT ends only this function, so the test
// goes on to its own checks.
void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(platform::ConfigDir());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
}

QByteArray get(const QString &path)
{
    QFile f(path);
    // An unreadable file gives text that no expected content equals.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs each test once per byte order; the parameter is true for little-endian.
class Utf16Files : public ::testing::TestWithParam<bool> {
protected:
    [[nodiscard]] bool little() const { return GetParam(); }
    testsupport::CleanConfigDir clean_;
};

TEST_P(Utf16Files, SettingsAreReadAndWrittenBackInTheirEncoding)
{
    const QString path = platform::ConfigFilePath("PINGINI.ini");
    // The emoji needs a surrogate pair, so converting unit by unit without pairing would show
    // here.
    const QString before = QStringLiteral("; Notepad\r\n[PING]\r\nValue=Müller-PC\r\n[PINGFavoriten]\r\n0=b.example\r\n"
                                          "1=\U0001F600.example\r\n");
    put(path, utf16(before, little()));
    platform::IniFile ini("PINGINI.ini");
    EXPECT_EQ(ini.ReadString("PING", "Value", ""), QStringLiteral("Müller-PC"));
    EXPECT_EQ(ini.ReadSection("PINGFavoriten"), (QStringList{"0", "1"}));
    // A missing section is added at the end behind a blank line, so the next edit has to grow a
    // section in the middle of the file.
    ini.WriteString("TABSHEET", "AKTIV", "TabSheetPing");
    // The entries are numbered anew from 0. Two become three, and they stay in the section's place
    // above TABSHEET.
    ini.RewriteSection("PINGFavoriten", {QStringLiteral("\U0001F600.example"), "b.example", QStringLiteral("ä.example")});
    const QString after = QStringLiteral("; Notepad\r\n[PING]\r\nValue=Müller-PC\r\n[PINGFavoriten]\r\n0=\U0001F600.example\r\n"
                                         "1=b.example\r\n2=ä.example\r\n\r\n[TABSHEET]\r\nAKTIV=TabSheetPing\r\n");
    EXPECT_EQ(get(path), utf16(after, little())) << "every line in the file's own encoding";
    // Read through the same object, which must see what it has just written.
    EXPECT_EQ(ini.ReadString("PINGFavoriten", "2", ""), QStringLiteral("ä.example"));
}

TEST_P(Utf16Files, AnExportOfTheRegistryEditorIsReadAndWrittenBackInItsEncoding)
{
    const QString path = platform::RegistryFilePath();
    // This header differs from REGEDIT4 and must be accepted too, and the hex data over two lines
    // has to come through the write unchanged.
    const QString before = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Müller]\r\n"
                                          "\"Name\"=\"Grüße\"\r\n\"Path\"=hex(2):25,00,\\\r\n  00,00\r\n");
    put(path, utf16(before, little()));
    const platform::RegistryData data = platform::RegistryData::parse(get(path));
    EXPECT_TRUE(data.problems().isEmpty()) << data.problems().join('\n').toStdString();
    {
        platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\müller"), false));
        EXPECT_EQ(reg.ReadString("name"), QStringLiteral("Grüße"));
        ASSERT_TRUE(reg.OpenKey(kRegedit, true));
        // The key is added to a file that also holds "Müller" and "Grüße", so old and new text
        // must both end up in the same encoding.
        reg.WriteString("LastKey", QStringLiteral("HKEY_CURRENT_USER\\Software\\Müller"));
    }
    // The old text ends in a single line break, so a blank line is put before the new key.
    // Backslashes are doubled in the value but not in the key path.
    const QString after = before + QStringLiteral("\r\n[HKEY_CURRENT_USER\\") + kRegedit +
                          QStringLiteral("]\r\n\"LastKey\"=\"HKEY_CURRENT_USER\\\\Software\\\\Müller\"\r\n");
    EXPECT_EQ(get(path), utf16(after, little())) << "every line in the file's own encoding";
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kRegedit, false));
    EXPECT_EQ(reg.ReadString("LastKey"), QStringLiteral("HKEY_CURRENT_USER\\Software\\Müller"));
}

TEST_P(Utf16Files, BrokenUtf16IsReadAsFarAsItGoesAndNeverWritten)
{
    // A lone surrogate, and an odd byte at the end: UTF-8 cannot hold them as they are.
    const QByteArray tails[] = {QByteArray(little() ? "\x00\xD8" : "\xD8\x00", 2), QByteArray("\x41", 1)};
    // The surrogate U+D800 is spelled in the file's own byte order and passed with its length, as
    // one of its bytes is zero.
    for (const QByteArray &tail : tails) {
        SCOPED_TRACE(tail.toHex().toStdString());
        const QString ini = platform::ConfigFilePath("PINGINI.ini");
        const QByteArray iniBytes = utf16(QStringLiteral("[PING]\r\nValue=h\r\n"), little()) + tail;
        put(ini, iniBytes);
        platform::IniFile settings("PINGINI.ini");
        EXPECT_EQ(settings.ReadString("PING", "Value", ""), "h");
        settings.WriteString("PING", "Value", "h");     // no change, nothing to refuse
        // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has
        // to name the file and the encoding.
        try {
            settings.WriteString("TABSHEET", "AKTIV", "TabSheetPing");
            ADD_FAILURE() << "no exception";
        } catch (const platform::EIniFileException &e) {
            EXPECT_NE(std::string(e.what()).find(ini.toStdString()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("UTF-16"), std::string::npos) << e.what();
        }
        // The broken tail is still there as well, so neither the reads nor the refused write
        // tidied it away.
        EXPECT_EQ(get(ini), iniBytes);

        const QByteArray regBytes = utf16(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n"
                                                         "\"v\"=dword:00000001\r\n"), little()) + tail;
        put(platform::RegistryFilePath(), regBytes);
        platform::Registry reg;
        // Opening an existing key only reads, which works up to the broken place.
        ASSERT_TRUE(reg.OpenKey("A", false));
        EXPECT_EQ(reg.ReadInteger("v"), 1);
        EXPECT_THROW(reg.WriteString("v", "2"), platform::ERegistryException);
        // Making a key is a write as well, but OpenKey reports the refusal by returning false
        // where WriteString raises.
        EXPECT_FALSE(reg.OpenKey(kRegedit, true));
        EXPECT_EQ(get(platform::RegistryFilePath()), regBytes);
    }
}

// The generator names the runs by byte order, so a failure tells which encoding broke.
INSTANTIATE_TEST_SUITE_P(Encodings, Utf16Files, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "LittleEndian" : "BigEndian"; });

} // namespace
