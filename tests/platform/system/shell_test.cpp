/*
 * Exercises the Linux counterpart of ShellExecute. Some tests look only at how a requested file
 * name is mapped to a program, where an empty result is a refusal. The others start real programs
 * in a temporary directory and, as a start returns before the program has ended, poll for the
 * files it leaves behind. As on Windows, a result above 32 means started and the named error codes
 * lie below that.
 */
#include "system/shell.h"
#include "fakes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace platform;

namespace {

// Allows ten seconds, since these waits depend on other processes being started and scheduled.
bool waitFor(const std::function<bool()> &done)
{
    return testsupport::waitFor(done, 10000);
}

// Our children that have ended but were not waited for.
int zombieChildren()
{
    int count = 0;
    const QString self = QString::number(getpid());
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        // Passes over entries without a stat file and processes that ended after the directory was
        // listed.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: comm may hold blanks and parentheses.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // For "123 (a) b) Z 77 ..." the cut leaves "Z 77 ...": the state first, then the parent's
        // pid.
        if (rest.size() > 1 && rest[0] == "Z" && rest[1] == self.toLatin1())
            ++count;
    }
    return count;
}

// Writes a small script and sets the execute bit only when asked, so it also makes the files that
// must not be run.
void makeExecutable(const QString &path, bool executable)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    ASSERT_TRUE(file.setPermissions(permissions));
}

class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (QStandardPaths::findExecutable("touch").isEmpty())
            GTEST_SKIP() << "no touch on PATH";
    }
    QTemporaryDir dir;
};

} // namespace

TEST(ShellProgram, RegeditIsOurViewerBesideUsFirstThenOnPath)
{
    QTemporaryDir withViewer;
    QTemporaryDir notExecutable;
    QTemporaryDir empty;
    makeExecutable(withViewer.filePath("lintaro-regedit"), true);
    makeExecutable(notExecutable.filePath("lintaro-regedit"), false);

    EXPECT_EQ(ShellProgram("regedit.exe", withViewer.path()),
              QFileInfo(withViewer.filePath("lintaro-regedit")).absoluteFilePath());
    EXPECT_EQ(ShellProgram("RegEdit.EXE", withViewer.path()),
              QFileInfo(withViewer.filePath("lintaro-regedit")).absoluteFilePath());
    // A file beside us without the execute bit is passed over like a missing one. The bare name
    // that comes back leaves the search to PATH.
    EXPECT_EQ(ShellProgram("regedit.exe", notExecutable.path()), "lintaro-regedit");
    EXPECT_EQ(ShellProgram("regedit.exe", empty.path()), "lintaro-regedit");
    EXPECT_EQ(ShellProgram("regedit.exe", QString()), "lintaro-regedit");
}

TEST(ShellProgram, OnlyPlainNamesAreRun)
{
    const struct {
        const char *file;
        const char *program;
    } rows[] = {
        {"touch", "touch"},
        {"xdg-open", "xdg-open"},
        {"/usr/bin/touch", ""},
        {"./touch", ""},
        {"../bin/touch", ""},
        {"bin/touch", ""},
        {"", ""},
        {".", ""},
        {"..", ""},
    };
    // Plain names come back unchanged even with /usr/bin given as our own directory; anything with
    // a slash, and the names "", "." and "..", gives an empty result.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(ShellProgram(row.file, "/usr/bin"), row.program);
    }
}

TEST_F(ShellExecuteTest, ParametersReachTheProgramAsDataNeverThroughAShell)
{
    // A shell would split this at the blanks, run both touch commands and expand the star.
    const QString name = "a b;touch pwned $(touch pwned2) `x` *.txt";
    const QString target = dir.filePath(name);
    // The quotes keep the blanks inside one parameter.
    const QString parameters = '"' + target + '"';
    EXPECT_GT(shellService().ShellExecute(nullptr, "", "touch", parameters, dir.path(), SW_SHOW), 32);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(target); }));
    // The target directory is also the working directory, so a stray "pwned" or a piece of a split
    // name would be listed here too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

TEST_F(ShellExecuteTest, RunsInTheGivenDirectory)
{
    // The name is relative, so the file appears in dir only if the program was started there.
    EXPECT_GT(shellService().ShellExecute(nullptr, "open", "touch", "made-here", dir.path(), SW_SHOW), 32);
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(dir.filePath("made-here")); }));
}

TEST_F(ShellExecuteTest, RefusalsStartNothing)
{
    // Passed as the parameter in each row: if touch ran after all, it would create this file.
    const QString marker = dir.filePath("ran");
    // A program on PATH that may not be run (not even by root: no execute bit at all).
    ASSERT_TRUE(QDir(dir.path()).mkdir("bin"));
    makeExecutable(dir.filePath("bin/lintaro-not-executable"), false);
    const QByteArray path = qgetenv("PATH");
    // The changed PATH applies to the whole test process, so it is put back after the rows.
    qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ':' + path);
    const struct {
        const char *what;
        QString operation;
        QString file;
        QString directory;
        intptr_t result;
    } rows[] = {
        {"path instead of name", "", "/usr/bin/touch", "", SE_ERR_FNF},
        {"relative path", "", "../touch", "", SE_ERR_FNF},
        {"unknown program", "", "lintaro-no-such-program", "", SE_ERR_FNF},
        {"verb without counterpart", "runas", "touch", "", SE_ERR_NOASSOC},
        {"missing directory", "", "touch", dir.filePath("missing"), SE_ERR_PNF},
        {"directory that is a file", "", "touch", dir.filePath("bin/lintaro-not-executable"), SE_ERR_PNF},
        {"not executable", "", "lintaro-not-executable", "", SE_ERR_ACCESSDENIED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(shellService().ShellExecute(nullptr, row.operation, row.file, marker,
                                              row.directory, SW_SHOW),
                  row.result);
    }
    qputenv("PATH", path);
    // A program started by mistake would need a moment to create the marker.
    QThread::msleep(100);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(ShellExecuteTest, EndedChildrenAreReaped)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(shellService().ShellExecute(nullptr, "", "touch", dir.filePath(QString::number(i)), "", SW_SHOW), 32);
    // All five must have run first, or the search for zombies could look before there is anything
    // to reap.
    ASSERT_TRUE(waitFor([&] { return QDir(dir.path()).entryList(QDir::Files).size() == 5; }));
    EXPECT_TRUE(waitFor([] { return zombieChildren() == 0; }));
}

// A host may leave descriptors inheritable and signals blocked or ignored; none of
// that may reach a program the page starts.
TEST_F(ShellExecuteTest, StartedProgramsGetNeitherOurDescriptorsNorOurSignalState)
{
    // F_DUPFD takes the lowest free number from 100 up, well away from those a shell opens for
    // itself.
    const int leaked = fcntl(STDERR_FILENO, F_DUPFD, 100); // no close-on-exec
    ASSERT_GE(leaked, 100);
    sigset_t usr1;
    sigset_t previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // A blocked mask and ignored signals both survive fork and exec, so a started program would
    // inherit them unless they are reset.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &previousMask), 0);
    const auto previousUsr2 = std::signal(SIGUSR2, SIG_IGN);

    const QString fds = dir.filePath("fds");
    // The script writes to a ".part" file and renames it, so once this name exists its content is
    // complete. The list of descriptors is written earlier still.
    const QString status = dir.filePath("status");
    // The shell reads its own status: a child such as cat may run before the shell,
    // which blocks every signal while it vforks, has put its mask back.
    const QString script = QString("ls /proc/$$/fd > '%1'; while read -r l; do echo $l; done "
                                   "< /proc/$$/status > '%2.part'; mv '%2.part' '%2'")
                               .arg(fds, status);
    const intptr_t result =
        shellService().ShellExecute(nullptr, "", "sh", "-c \"" + script + '"', dir.path(), SW_SHOW);
    ::close(leaked);
    // Restored before the result is asserted, so a failed start does not leave the test process
    // with changed signals.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::signal(SIGUSR2, previousUsr2);
    ASSERT_GT(result, 32);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(status); }));

    QFile fdList(fds);
    ASSERT_TRUE(fdList.open(QIODevice::ReadOnly));
    const QStringList open = QString::fromLatin1(fdList.readAll()).split('\n', Qt::SkipEmptyParts);
    // Shows that the list was really read; with an empty one, the missing descriptor below would
    // prove nothing.
    EXPECT_TRUE(open.contains("2")) << open.join(' ').toStdString();
    EXPECT_FALSE(open.contains(QString::number(leaked))) << open.join(' ').toStdString();

    QFile statusFile(status);
    ASSERT_TRUE(statusFile.open(QIODevice::ReadOnly));
    // Reads the hexadecimal mask behind the given name. If the line is missing, the result has all
    // bits set, which makes the expectations below fail instead of pass.
    const auto mask = [&](const QByteArray &name) -> quint64 {
        for (const QByteArray &line : statusFile.readAll().split('\n')) {
            if (line.startsWith(name + ":"))
                return line.mid(name.size() + 1).trimmed().toULongLong(nullptr, 16);
        }
        statusFile.seek(0);
        return ~0ull;
    };
    const quint64 blocked = mask("SigBlk");
    // The first reading left the file at its end.
    statusFile.seek(0);
    const quint64 ignored = mask("SigIgn");
    // Signal n is bit n - 1 of the mask: where SIGUSR1 is 10, that is 0x200.
    EXPECT_EQ(blocked & (1ull << (SIGUSR1 - 1)), 0u) << std::hex << blocked;
    EXPECT_EQ(ignored & (1ull << (SIGUSR2 - 1)), 0u) << std::hex << ignored;
}
