// What stands where a settings or registry file should be: links, devices, FIFOs,
// hard links, planted temporary and lock files. Each gives a clear error or the sound
// write, and no other file changes (every entry of the config directory is hashed).
#include "files/atomicfile.h"
#include "files/configdir.h"
#include "core/exceptions.h"
#include "files/inifile.h"
#include "files/registry.h"
#include "fakes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kLintaro = QStringLiteral("SOFTWARE\\Morvane\\Lintaro");

// Unlike ConfigFilePath this takes names with slashes, so that cases can place things in
// "elsewhere/".
QString configPath(const QString &relative)
{
    return platform::ConfigDir() + u'/' + relative;
}

// A failed ASSERT returns from this helper only, so a caller that must not go on has to ask
// HasFatalFailure itself.
void putFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

// Every entry below the config directory, links not followed: kind, mode, owner, and
// the content's hash, the link's text or the device number.
QMap<QString, QString> inventory()
{
    QMap<QString, QString> entries;
    QDirIterator it(platform::ConfigDir(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat describes the link and not its target, so a link swapped for a regular file shows
        // up as a change of mode. An entry that cannot be examined is left out.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // The first four words are fixed, as in "mode 100640 owner 4242:4343", with the file type
        // included in the octal mode. The test cuts them out by position, so a new field belongs
        // after them.
        QString what = QStringLiteral("mode %1 owner %2:%3 ").arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid);
        if (S_ISREG(st.st_mode)) {
            // Only regular files are opened: opening a FIFO for reading would wait for a writer,
            // and reading an endless device would never finish.
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                what += QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
        } else if (S_ISLNK(st.st_mode)) {
            what += QStringLiteral("-> ") + QFile::symLinkTarget(path);
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            what += QStringLiteral("device %1").arg(st.st_rdev);
        }
        // The extra 1 drops the slash, which leaves "elsewhere/real", the same form as
        // Kind::changes.
        entries.insert(path.mid(platform::ConfigDir().size() + 1), what);
    }
    return entries;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// Creating a character device takes privileges, which is why the cases that call this have root
// set.
void makeDevice(const QString &path, unsigned major, unsigned minor)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_EQ(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(major, minor)), 0)
        << path.toStdString() << ": " << std::strerror(errno);
}

void makeFifo(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0) << std::strerror(errno);
}

// The order is that of symlink(2), target first. The target need not exist, which the dangling
// cases use.
void makeLink(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << std::strerror(errno);
}

// One of the two stored files, with the write the program makes to it.
struct StoredFile {
    const char *name;
    // A function and not a string, because the path is asked for when a case runs and not when the
    // table is initialised.
    QString (*path)();
    QByteArray seed;                       // a valid file with the old value
    QString (*read)();                     // the value as the program reads it
    QString (*write)();                    // empty on success, else the error
};

QString iniPath()
{
    return platform::ConfigFilePath(QStringLiteral("PINGINI.ini"));
}

QString iniRead()
{
    // Each call builds a new IniFile, so the result cannot come from an object that an earlier
    // step left behind.
    return platform::IniFile(QStringLiteral("PINGINI.ini")).ReadString("PING", "Value", "<default>");
}

QString iniWrite()
{
    // Only the expected exception type becomes text; another one escapes and fails the test.
    try {
        platform::IniFile(QStringLiteral("PINGINI.ini")).WriteString("PING", "Value", "new");
    } catch (const platform::EIniFileException &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QString regRead()
{
    platform::Registry reg;
    // A key that does not open and a value that is missing both give "<default>", so a registry
    // file that cannot be read looks like one without the value.
    if (!reg.OpenKey(kLintaro, false) || !reg.ValueExists("Value"))
        return QStringLiteral("<default>");
    return reg.ReadString("Value");
}

QString regWrite()
{
    platform::Registry reg;
    // A refusal may show up here as a false result or below as an exception; both become a
    // non-empty text, which is what the test asks for.
    if (!reg.OpenKey(kLintaro, true))
        return QStringLiteral("cannot open or create the key");
    try {
        reg.WriteString("Value", "new");
    } catch (const platform::ERegistryException &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Both seeds hold "old", so one readsAs column serves the two files although their formats differ.
const StoredFile kFiles[] = {
    {"settings", iniPath, "[PING]\r\nValue=old\r\n", iniRead, iniWrite},
    {"registry", platform::RegistryFilePath,
     "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Morvane\\Lintaro]\r\n\"Value\"=\"old\"\r\n", regRead, regWrite},
};

struct Kind {
    const char *name;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // pointer; what they need comes in through the argument.
    void (*prepare)(const StoredFile &file);
    bool root;               // needs root (device nodes, owners)
    const char *changes;     // the one entry that may change, relative to the config dir; "" for an error
    const char *readsAs;     // what a read gives before the write
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const Kind &k, std::ostream *os)
{
    *os << k.name;
}

const Kind kKinds[] = {
    {"LinkToARegularFile",
     [](const StoredFile &f) {
         putFile(configPath("elsewhere/real"), f.seed);
         // The unusual mode and owner let the test see whether a write that replaces the target
         // carries them over. Without root the owner stays that of the user running the test, and
         // only the mode is distinctive.
         ASSERT_EQ(::chmod(QFile::encodeName(configPath("elsewhere/real")).constData(), 0640), 0);
         if (isRoot()) {
             ASSERT_EQ(::chown(QFile::encodeName(configPath("elsewhere/real")).constData(), 4242, 4343), 0);
         }
         makeLink(configPath("elsewhere/real"), f.path());
     },
     false, "elsewhere/real", "old"},
    {"LinkToADeviceNode", [](const StoredFile &f) {
         makeDevice(configPath("elsewhere/null"), 1, 3);
         makeLink(configPath("elsewhere/null"), f.path());
     }, true, "", "<default>"},
    {"LinkToAFifo", [](const StoredFile &f) {
         // A plain open of a FIFO for reading blocks until a writer comes, so a reader that does
         // not check the file type would hang here.
         makeFifo(configPath("elsewhere/fifo"));
         makeLink(configPath("elsewhere/fifo"), f.path());
     }, false, "", "<default>"},
    {"LinkToAnEndlessDevice", [](const StoredFile &f) {
         // This one opens at once but never reports an end, so a reader that reads to the end
         // would not return.
         makeDevice(configPath("elsewhere/zero"), 1, 5);
         makeLink(configPath("elsewhere/zero"), f.path());
     }, true, "", "<default>"},
    {"DanglingLink", [](const StoredFile &f) { makeLink(configPath("elsewhere/missing"), f.path()); },
     false, "", "<default>"},
    {"FifoInPlace", [](const StoredFile &f) { makeFifo(f.path()); }, false, "", "<default>"},
    {"DeviceInPlace", [](const StoredFile &f) { makeDevice(f.path(), 1, 3); }, true, "", "<default>"},
    {"HardLink", [](const StoredFile &f) {
         putFile(f.path(), f.seed);
         QDir().mkpath(configPath("elsewhere"));
         // Two names now share one inode. Replacing the file would leave the other name with the
         // old content, and writing in place would change both; the case expects the write to be
         // refused and the read to work.
         ASSERT_EQ(::link(QFile::encodeName(f.path()).constData(),
                          QFile::encodeName(configPath("elsewhere/other")).constData()), 0);
     }, false, "", "old"},
    {"TemporaryNameIsALink", [](const StoredFile &f) {
         putFile(f.path(), f.seed);
         putFile(configPath("elsewhere/victim"), "someone else's");
         // The write has to succeed without going through this link. The victim's hash must stay
         // the same, and the planted link must still be there with its old target.
         makeLink(configPath("elsewhere/victim"), f.path() + ".tmp");
     }, false, "<the file>", "old"},
    {"LockIsALink", [](const StoredFile &f) {
         putFile(f.path(), f.seed);
         putFile(configPath("elsewhere/victim"), "someone else's");
         // The lock path leads to someone else's file, so the write must give an error and leave
         // the victim's content, mode and owner alone.
         makeLink(configPath("elsewhere/victim"), f.path() + ".lock");
     }, false, "", "old"},
    {"LockIsADanglingLink", [](const StoredFile &f) {
         putFile(f.path(), f.seed);
         // Opening the lock with O_CREAT and following the link would create "elsewhere/created".
         // The inventory would report that as a new entry whose name does not end in ".lock".
         makeLink(configPath("elsewhere/created"), f.path() + ".lock");
     }, false, "", "old"},
    {"LargerThanTheLimit", [](const StoredFile &f) {
         // The seed comes on top of a full limit of filler, so the file is too large by exactly
         // the seed's length. The valid value at its start must still not be read.
         putFile(f.path(), f.seed + QByteArray(platform::kMaxStoredFileSize, ';'));
     }, false, "", "<default>"},
};

class FileKinds : public ::testing::TestWithParam<std::tuple<StoredFile, Kind>> {
protected:
    testsupport::CleanConfigDir clean_;
};

TEST_P(FileKinds, GiveAClearErrorOrTheSoundWriteAndChangeNothingElse)
{
    const auto &[file, kind] = GetParam();
    // A skip on CI would hide that the device cases never ran, so there it counts as a failure;
    // elsewhere it is a plain skip.
    if (kind.root && !isRoot()) {
        if (qEnvironmentVariable("CI") == u"true")
            FAIL() << "CI runs as root, which this case needs";
        GTEST_SKIP() << "device nodes and owners need root";
    }
    kind.prepare(file);
    if (::testing::Test::HasFatalFailure())
        return;
    // Taken after the preparation but before the first read, so that a read with side effects is
    // caught as well as a write.
    const QMap<QString, QString> before = inventory();
    EXPECT_EQ(file.read(), QString(kind.readsAs)) << "a read neither hangs nor takes what is not a file";

    const QString error = file.write();
    const QString relative = file.path().mid(platform::ConfigDir().size() + 1);
    // "<the file>" stands for the stored file's own relative path, which differs between settings
    // and registry. An empty entry stays empty and means that the write must fail.
    const QString changes = QString(kind.changes) == u"<the file>" ? relative : QString(kind.changes);
    if (changes.isEmpty()) {
        EXPECT_FALSE(error.isEmpty()) << "written where it must not be";
        // Only the settings file has its wording checked; for the registry a non-empty error is
        // enough.
        if (QString(file.name) == u"settings") {
            EXPECT_TRUE(error.startsWith("Unable to write to " + file.path() + ": ")) << error.toStdString();
        }
    } else {
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(file.read(), "new");
    }

    const QMap<QString, QString> after = inventory();
    // This pass finds new and altered entries, and the one over "before" finds removed ones. The
    // entry that may change is passed over here and checked on its own further down.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        if (it.key() == changes)
            continue;
        if (!before.contains(it.key())) {
            // A new lock file beside the file is how writers take turns.
            EXPECT_TRUE(it.key().endsWith(".lock")) << it.value().toStdString();
            continue;
        }
        EXPECT_EQ(it.value(), before.value(it.key()));
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_TRUE(after.contains(it.key())) << "removed: " << it.key().toStdString();
    if (!changes.isEmpty()) {
        EXPECT_NE(after.value(changes), before.value(changes));
        // Mode and owner of the replaced file are those it had.
        EXPECT_EQ(after.value(changes).section(u' ', 0, 3), before.value(changes).section(u' ', 0, 3));
    }
    // Renaming a new file onto the link's own path would put a regular file there and leave the
    // target old.
    if (QString(kind.name) == u"LinkToARegularFile") {
        EXPECT_TRUE(QFileInfo(file.path()).isSymLink()) << "the link stays a link";
    }
}

// Combine pairs each file with each kind, 2 times 12 cases, so a new kind is tried on both files.
INSTANTIATE_TEST_SUITE_P(Table, FileKinds, ::testing::Combine(::testing::ValuesIn(kFiles), ::testing::ValuesIn(kKinds)),
                         [](const auto &info) {
                             // Gives names such as "settings_HardLink". GoogleTest wants them
                             // unique and made of letters, digits and underscores, so the table
                             // names must keep to that.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(FileLock, AWriterThatCannotTakeTheLockWithinASecondGetsAClearError)
{
    testsupport::CleanConfigDir clean;
    // This also creates the config directory, without which the open of the lock file below would
    // fail.
    putFile(iniPath(), "[PING]\nValue=old\n");
    // flock belongs to the open file: a second open in this process is a second holder.
    const int holder = ::open(QFile::encodeName(iniPath() + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const QString error = iniWrite();
    EXPECT_TRUE(error.startsWith("Unable to write to " + iniPath() + ": another process has held the lock"))
        << error.toStdString();
    // Reading works while the lock is held, and the old value shows that the refused write left
    // nothing behind.
    EXPECT_EQ(iniRead(), "old");
    ::close(holder);
    // Closing the only descriptor of that open file drops the flock, so the same write now goes
    // through.
    EXPECT_EQ(iniWrite(), QString());
    EXPECT_EQ(iniRead(), "new");
}

} // namespace
