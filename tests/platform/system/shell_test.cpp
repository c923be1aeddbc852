#include "system/shell.h"
#include "fakes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace platform;

namespace {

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
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: comm may hold blanks and parentheses.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] == "Z" && rest[1] == self.toLatin1())
            ++count;
    }
    return count;
}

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
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_EQ(ShellProgram(row.file, "/usr/bin"), row.program);
    }
}

TEST_F(ShellExecuteTest, ParametersReachTheProgramAsDataNeverThroughAShell)
{
    const QString name = "a b;touch pwned $(touch pwned2) `x` *.txt";
    const QString target = dir.filePath(name);
    const QString parameters = '"' + target + '"';
    EXPECT_GT(shellService().ShellExecute(nullptr, "", "touch", parameters, dir.path(), SW_SHOW), 32);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(target); }));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

TEST_F(ShellExecuteTest, RunsInTheGivenDirectory)
{
    EXPECT_GT(shellService().ShellExecute(nullptr, "open", "touch", "made-here", dir.path(), SW_SHOW), 32);
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(dir.filePath("made-here")); }));
}

TEST_F(ShellExecuteTest, RefusalsStartNothing)
{
    const QString marker = dir.filePath("ran");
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
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(shellService().ShellExecute(nullptr, row.operation, row.file, marker,
                                              row.directory, SW_SHOW),
                  row.result);
    }
    QThread::msleep(100);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(ShellExecuteTest, EndedChildrenAreReaped)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(shellService().ShellExecute(nullptr, "", "touch", dir.filePath(QString::number(i)), "", SW_SHOW), 32);
    ASSERT_TRUE(waitFor([&] { return QDir(dir.path()).entryList(QDir::Files).size() == 5; }));
    EXPECT_TRUE(waitFor([] { return zombieChildren() == 0; }));
}
