// Hostile input through the page: odd host texts and broken or unwritable settings
// and registry files. Each gets a clear error or a sane default, and nothing stored is lost.
#include "page_fixture.h"

#include "files/configdir.h"
#include "files/inifile.h"
#include "files/registry.h"

#include <memory>

#include <QKeyEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace pagetest;

namespace {

const QByteArray kStored = "[PING]\nValue=old.example\nSIZE=100\n[PINGFavoriten]\n0=kept.example\n";

QString stored(const QString &section, const QString &key)
{
    return platform::IniFile("PINGINI.ini").ReadString(section, key, "<none>");
}

QStringList storedFavourites()
{
    platform::IniFile ini("PINGINI.ini");
    QStringList values;
    for (const QString &key : ini.ReadSection("PINGFavoriten"))
        values << ini.ReadString("PINGFavoriten", key, {});
    return values;
}

// A key release puts no text into the edit: callers set the text first, and the release makes the
// page store it.
void releaseKey(QWidget *w)
{
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(w, &release);
}

// Root ignores permission bits; the immutable flag binds root as well.
class Immutable {
public:
    explicit Immutable(QString path) : path_(std::move(path))
    {
        // execute() gives a negative result when chattr cannot be started and chattr's own exit
        // code when it refuses, so either way ok_ stays false.
        ok_ = QProcess::execute("chattr", {"+i", path_}) == 0;
    }
    ~Immutable()
    {
        // Only a flag set here is cleared. This has to happen on every way out of a test, since a
        // path left immutable could be neither rewritten nor deleted afterwards, not even by root.
        if (ok_)
            QProcess::execute("chattr", {"-i", path_});
    }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false;
};

struct HostCase {
    const char *name;
    QString text;
};

// GoogleTest finds this overload through the argument's type and names the case in its output,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const HostCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileHost : public PageFixture, public ::testing::WithParamInterface<HostCase> {};

// Typed, pinged, saved as a favourite: stored exactly, or refused with a message and the old kept.
TEST_P(HostileHost, IsStoredExactlyOrRefusedAndLosesNothing)
{
    const HostCase c = GetParam();
    writeIni(kStored);
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    // Creation must be silent, because the check after the key release takes an empty message list
    // to mean that the host was stored.
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();

    page->EditPing->setText(c.text);
    const QString host = page->EditPing->text(); // the edit may cut what it cannot hold
    releaseKey(page->EditPing);
    if (dialogs.messages.isEmpty()) {
        EXPECT_EQ(stored("PING", "Value"), host);
    } else {
        EXPECT_TRUE(dialogs.messages.last().startsWith("Unable to write to ")) << dialogs.messages.last().toStdString();
        EXPECT_EQ(stored("PING", "Value"), "old.example");
    }

    QString error;
    // The save action starts a ping, and a failure comes out as an exception. Its text must begin
    // with the host just as the edit holds it, so "%s%n%d%x%1%2%%" may not be taken for a format
    // on the way.
    try {
        ModulSaveChanges();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    ASSERT_FALSE(page->MemoPing->toPlainText().isEmpty());
    QString firstLine = "Resolving host '" + host + "'";
    // The pair goes first: were a lone \r replaced before it, "SIZE=1\r\n" would end in two line
    // breaks instead of one.
    firstLine.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'); // the log's line ends
    EXPECT_TRUE(page->MemoPing->toPlainText().startsWith(firstLine));
    if (!error.isEmpty()) {
        EXPECT_TRUE(error.startsWith(host)) << error.left(200).toStdString();
    }

    const int at = page->ComboBoxPing->findText(host, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(at, 0) << "the OK action adds the host to the favourites";
    // A refused key release may already have left a message, so only a growing count shows that
    // this second write was refused.
    const qsizetype before = dialogs.messages.size();
    page->ComboBoxPing->setCurrentIndex(at);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is sent by hand.
    emit page->ComboBoxPing->activated(at);
    const QStringList favourites = storedFavourites();
    if (dialogs.messages.size() == before) {
        // The two are kept.example and the new host. A host with line breaks that was split on its
        // way into the file would give another count or another text.
        EXPECT_EQ(favourites.size(), 2);
        EXPECT_TRUE(favourites.contains(host));
    } else {
        EXPECT_TRUE(dialogs.messages.last().startsWith("Unable to write to ")) << dialogs.messages.last().toStdString();
    }
    EXPECT_TRUE(favourites.contains("kept.example")) << favourites.join('|').toStdString();
    EXPECT_EQ(stored("PING", "SIZE"), "100");
}

QString nul()
{
    return QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("x.invalid");
}

// LineBreaks and IniSyntax imitate the file format itself: written raw, the first would bring in
// its own [PING] header with SIZE=1, and the test's last check on SIZE watches for that.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileHost,
    ::testing::Values(HostCase{"FormatSpecifiers", "%s%n%d%x%1%2%%"},
                      HostCase{"SeventyThousandCharacters", QString(70000, u'a')},
                      HostCase{"ControlCharacters", QStringLiteral("a\tb\x01\x1b[2Jc\x7f")},
                      HostCase{"LineBreaks", QStringLiteral("evil\n[PING]\nSIZE=1\r\n")},
                      HostCase{"EmbeddedNul", nul()},
                      HostCase{"OnlyBlanks", "   "},
                      HostCase{"NonAscii", QStringLiteral("bücher.Ω.例え.invalid")},
                      HostCase{"IniSyntax", "[x]=;#"}),
    [](const auto &info) { return std::string(info.param.name); });


// The fixed seed gives the same 4096 bytes in each run, so a failure can be repeated.
QByteArray binaryBytes()
{
    QByteArray bytes(4096, '\0');
    QRandomGenerator rng(7);
    for (char &b : bytes)
        b = char(rng.bounded(256));
    return bytes;
}

// Each filler line has 2 + 97 + 1 = 100 bytes. After the 34 bytes of the head it takes 104858 of
// them to pass 10 MiB, and the size ends at 10485834. The host stands at the very start, before
// all the filler.
QByteArray tenMegabytes()
{
    QByteArray text = "[PING]\nValue=big.example\n[Filler]\n";
    const QByteArray line = "; " + QByteArray(97, 'x') + '\n';
    while (text.size() < 10 * 1024 * 1024)
        text += line;
    return text;
}

// ASSERT_TRUE needs a function returning void, and it leaves only this helper: the calling test
// runs on after a failure here.
void writeRegistry(const QByteArray &text)
{
    QFile f(platform::RegistryFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A missing registry reads as empty, and every text starts with an empty one, so the prefix check
// at the end of the test also holds for cases without a registry.
QByteArray readRegistry()
{
    QFile f(platform::RegistryFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// AsPrefix lets the page append during creation but not touch what stood there. Exactly means that
// no write gets through, so the test also expects the typed host to be refused.
enum class Kept { Exactly, AsPrefix }; // how the settings file's old bytes survive the page

struct FileCase {
    const char *name;
    std::function<void()> prepare;  // makes the bad file, directory or registry
    const char *immutable;          // "" none, "file" or "dir": made unwritable for root as well
    QString host;                   // what the host edit shows after creation
    QString message;                // the start of the one message box, or empty for none
    Kept kept;
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostileFile : public PageFixture, public ::testing::WithParamInterface<FileCase> {};

TEST_P(HostileFile, GivesAClearErrorOrDefaultsAndKeepsWhatIsStored)
{
    const FileCase c = GetParam();
    // writeRegistry opens its file without making the directory, so the directory has to exist
    // before prepare() runs.
    QDir().mkpath(platform::ConfigDir());
    c.prepare();
    // Both copies are taken after prepare() and before the page exists, so they hold the bad files
    // as the page will meet them.
    const QByteArray iniBefore = readIni();
    const QByteArray registryBefore = readRegistry();
    // Frozen only after prepare(), whose own writes the flag would block. The pointer lets the
    // test lift the flag midway, and it lifts it on an early return as well.
    std::unique_ptr<Immutable> frozen;
    if (*c.immutable) {
        frozen = std::make_unique<Immutable>(QString(c.immutable) == "dir" ? platform::ConfigDir() : iniPath());
        if (!frozen->ok())
            GTEST_SKIP() << "chattr +i is refused here, and root writes through read-only modes";
    }
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EditPing->text(), c.host);
    if (c.message.isEmpty()) {
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
    } else {
        ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join('|').toStdString();
        EXPECT_TRUE(dialogs.messages[0].startsWith(c.message)) << dialogs.messages[0].toStdString();
    }
    const QByteArray iniAfter = readIni();
    if (c.kept == Kept::Exactly)
        EXPECT_TRUE(iniAfter == iniBefore) << iniAfter.left(200).toStdString();
    else
        EXPECT_TRUE(iniAfter.startsWith(iniBefore)) << iniAfter.left(200).toStdString();

    // Typing goes on: stored where the file can be written, refused with a message where not.
    const qsizetype messages = dialogs.messages.size();
    page->EditPing->setText("typed.example");
    releaseKey(page->EditPing);
    if (c.kept == Kept::Exactly) {
        ASSERT_EQ(dialogs.messages.size(), messages + 1);
        EXPECT_TRUE(dialogs.messages.last().startsWith("Unable to write to ")) << dialogs.messages.last().toStdString();
        // Thaws the path before the last comparison. Where nothing was frozen, as with
        // DirectoryInItsPlace, the pointer is null and this does nothing.
        frozen.reset();
        EXPECT_TRUE(readIni() == iniBefore);
    } else {
        EXPECT_EQ(dialogs.messages.size(), messages);
        EXPECT_EQ(stored("PING", "Value"), "typed.example");
        // "typed.example" has 13 characters and is longer than each host the cases store, such as
        // "old.example" with 11, so replacing the value cannot shrink the file. A smaller file
        // means that something else was lost.
        EXPECT_GE(readIni().size(), iniBefore.size()) << "the rest of the file is kept";
    }
    // Creating the page's key appends it; nothing that stood in the file changes.
    EXPECT_TRUE(readRegistry().startsWith(registryBefore)) << readRegistry().right(200).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileFile,
    ::testing::Values(
        FileCase{"CutMidLine", [] { writeIni("[PING]\nValue=cut.exa"); }, "", "cut.exa", "", Kept::AsPrefix},
        FileCase{"CutInAHeader", [] { writeIni("[PING]\nValue=h\n[PINGFavor"); }, "", "h", "", Kept::AsPrefix},
        FileCase{"Binary", [] { writeIni(binaryBytes()); }, "", "", "", Kept::AsPrefix},
        FileCase{"TenMegabytes", [] { writeIni(tenMegabytes()); }, "", "big.example", "", Kept::AsPrefix},
        FileCase{"ReadOnlyFile", [] { writeIni(kStored); }, "file", "old.example", "Unable to write to ",
                 Kept::Exactly},
        FileCase{"ReadOnlyDirectory", [] { writeIni(kStored); }, "dir", "old.example", "Unable to write to ",
                 Kept::Exactly},
        FileCase{"DirectoryInItsPlace", [] { QDir().mkpath(iniPath()); }, "", "", "Unable to write to ",
                 Kept::Exactly},
        FileCase{"BrokenRegistry",
                 [] {
                     writeIni(kStored);
                     // After the random bytes come a header without its closing bracket and a
                     // dword whose digits are not hexadecimal. The page must still show the stored
                     // host, without a message.
                     writeRegistry(binaryBytes() + "\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro\n\"BSControl\"=dword:zz\n");
                 },
                 "", "old.example", "", Kept::AsPrefix},
        FileCase{"BSControlAsAString",
                 [] {
                     writeIni(kStored);
                     // The value is there but is a string. The page reports the wrong type and
                     // shows its design host, although the settings file holds old.example.
                     writeRegistry("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro]\n\"BSControl\"=\"0\"\n");
                 },
                 "", QString::fromLatin1(TFormPinvale::DesignHost), "Invalid data type for 'BSControl'",
                 Kept::AsPrefix}),
    [](const auto &info) { return std::string(info.param.name); });

// Another process sits on the settings lock: every write gives up after a second with a
// clear message, reads go on, nothing stored changes, and writes work once it lets go.
TEST_F(PageFixture, TheHostsCaptionIsShownAsTextNotMarkup)
{
    const char caption[] = "<b>IP</b>-Ping <img src=\"/etc/passwd\">";
    ModulCreate(20, 20, 292, 433, 3, 1, caption, "", 4, 731);
    auto *page = qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
    ASSERT_NE(page, nullptr);
    const QLabel *title = page->StaticTextTitle;
    // text() returns the raw string whether or not the label reads it as markup, so it is the
    // width below that tells the two apart.
    EXPECT_EQ(title->text(), caption);
    // Read as markup the tags would vanish and the label need far less room.
    EXPECT_GE(title->sizeHint().width(), title->fontMetrics().horizontalAdvance(caption));
}

TEST_F(PageFixture, AHeldLockGivesAClearErrorAndTheStoredSettingsStay)
{
    writeIni(kStored);
    // The lock is taken on the ".lock" file beside the settings, not on the settings file.
    // O_CLOEXEC keeps a child process from inheriting the descriptor and so holding the lock
    // beyond the close below.
    const int holder = ::open(QFile::encodeName(iniPath() + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    // flock binds the lock to this opening of the file and not to the process, so the test can
    // play the other process from within its own.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    TFormPinvale *page = create();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->EditPing->text(), "old.example");
    // Creating the page already writes to the settings, so the first message comes before anything
    // is typed. The stored host is shown all the same, as reading does not wait for the lock.
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join('|').toStdString();
    EXPECT_TRUE(dialogs.messages[0].startsWith("Unable to write to " + iniPath() + ": another process has held the lock"))
        << dialogs.messages[0].toStdString();
    page->EditPing->setText("typed.example");
    releaseKey(page->EditPing);
    EXPECT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(readIni(), kStored);
    ::close(holder);
    // Closing the only descriptor has released the lock. The edit still holds the typed text, so
    // another key release is enough to store it, and the message count stays at 2.
    releaseKey(page->EditPing);
    EXPECT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(stored("PING", "Value"), "typed.example");
}

} // namespace
