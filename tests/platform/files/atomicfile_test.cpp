/*
 * Checks that settings files stay whole when writers are killed or overlap. It starts a separate
 * writer program as real processes and reads the results back through IniFile and Registry. A mode
 * string, "ini" or "reg", selects the format in the helpers, so the same two process tests cover
 * both. The remaining tests call updateFileAtomically(), readFileSnapshot() and stampIsSettled()
 * directly, or write through IniFile, to pin down failures, links, leftover temporaries and file
 * times. Where files are touched, a CleanConfigDir is set up first.
 */
#include "files/atomicfile.h"
#include "files/configdir.h"
#include "files/inifile.h"
#include "files/registry.h"
#include "fakes.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Returns without waiting, so that several writers can overlap. The process belongs to parent and
// is destroyed with it. Errors go straight to the test's own output, while standard output stays
// readable for the caller. A pad of 0 is left out of the arguments.
QProcess *startWriter(QObject *parent, const QString &mode, const QString &id, int count, int pad = 0)
{
    auto *p = new QProcess(parent);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{mode, id, QString::number(count)};
    if (pad)
        args << QString::number(pad);
    p->start(QStringLiteral(SETTINGS_WRITER), args);
    return p;
}

// Every settings file the writers may leave behind, as the program would read it.
QString storedValue(const QString &mode, const QString &id, const QString &key)
{
    if (mode == u"ini")
        return platform::IniFile(QStringLiteral("PINGINI.ini")).ReadString(id, key, QStringLiteral("<missing>"));
    platform::Registry reg;
    // The key is opened with false, where the test's own write passes true. A missing key and a
    // missing value both give the marker that the ini branch uses as its default.
    if (!reg.OpenKey(QStringLiteral("Software\\Writers\\") + id, false) || !reg.ValueExists(key))
        return QStringLiteral("<missing>");
    return reg.ReadString(key);
}

// Gives the path of the file behind each format, from which the names of its lock and temporary
// files are derived.
QString storedFile(const QString &mode)
{
    return mode == u"ini" ? platform::ConfigFilePath(QStringLiteral("PINGINI.ini")) : platform::RegistryFilePath();
}

class WriterTest : public ::testing::TestWithParam<const char *> {
protected:
    testsupport::CleanConfigDir clean_;
};

// A value "<n>:" + pad copies of letter n % 26 is whole exactly when it checks out.
void expectWholeValue(const QString &value, int pad)
{
    // Example: generation 27 with a pad of 3 is "27:bbb", as 27 % 26 is 1. A shortened value such
    // as "27:bb", or one mixing two generations' letters, does not match. The asserts leave only
    // this helper, not the test that called it.
    const qsizetype colon = value.indexOf(u':');
    ASSERT_GT(colon, 0) << value.left(80).toStdString();
    bool ok = false;
    const int n = value.left(colon).toInt(&ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(value.mid(colon + 1), QString(pad, QChar(u'a' + n % 26))) << "torn value for generation " << n;
}

TEST_P(WriterTest, KilledWritersLeaveTheOldOrTheNewFile)
{
    const QString mode = GetParam();
    // Long values make every rewrite take longer, which gives the kill a better chance of landing
    // in the middle of one.
    const int pad = 20000;
    {
        // Settings of another part of the program that every rewrite must carry along.
        if (mode == u"ini") {
            platform::IniFile(QStringLiteral("PINGINI.ini")).WriteString("Other", "kept", "yes");
        } else {
            platform::Registry reg;
            ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Writers\\Other"), true));
            reg.WriteString("kept", "yes");
        }
    }
    int roundsWithAWrite = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        QObject owner;
        // With a million generations the writer should not finish by itself before the kill; the
        // exit status below checks that it did not.
        QProcess *writer = startWriter(&owner, mode, "Killed", 1000000, pad);
        ASSERT_TRUE(writer->waitForStarted());
        ASSERT_TRUE(writer->waitForReadyRead(60000)) << "the writer never wrote";
        // bounded(40) gives 0 to 39 ms, which spreads the kills over different moments of a write.
        QThread::msleep(QRandomGenerator::global()->bounded(40));
        writer->kill();
        ASSERT_TRUE(writer->waitForFinished());
        EXPECT_EQ(writer->exitStatus(), QProcess::CrashExit) << "writer ended before the kill";
        EXPECT_EQ(storedValue(mode, "Other", "kept"), "yes");
        // The file is kept from round to round, so the value may also come from an earlier round.
        // Either is fine as long as it is whole.
        const QString value = storedValue(mode, "Killed", "gen");
        if (value != u"<missing>") {
            ++roundsWithAWrite;
            expectWholeValue(value, pad);
        }
    }
    EXPECT_GT(roundsWithAWrite, 0) << "no writer got far enough to be killed mid-write";
    // No temporary files pile up next to the settings file: at most the one being written.
    const QString name = QFileInfo(storedFile(mode)).fileName();
    // The file name is escaped because its dot would otherwise match any character.
    const QRegularExpression temporary('^' + QRegularExpression::escape(name) + "\\.tmp-[A-Za-z0-9]{6}$");
    int temporaries = 0;
    for (const QString &left : QDir(platform::ConfigDir()).entryList(QDir::Files | QDir::Hidden)) {
        SCOPED_TRACE(left.toStdString());
        temporaries += temporary.match(left).hasMatch();
        EXPECT_TRUE(left == name || left == name + ".lock" || temporary.match(left).hasMatch());
    }
    // After 25 kills this holds only if later writers clear away what the killed ones left.
    EXPECT_LE(temporaries, 1);
}

TEST_P(WriterTest, TwoWritersAtOnceLoseNoWrite)
{
    const QString mode = GetParam();
    const int count = 150;
    QObject owner;
    QProcess *a = startWriter(&owner, mode, "A", count);
    // Both writers are started before either is waited for. If one rewrote the file from a copy
    // read before the other's write, that write would be lost.
    QProcess *b = startWriter(&owner, mode, "B", count);
    for (QProcess *p : {a, b}) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    for (const char *id : {"A", "B"}) {
        for (int n = 0; n < count; ++n) {
            // The keys run from A_0 to A_149, and likewise for B, each holding its own number, so
            // a failure names the exact write that was lost.
            const QString key = QString(id) + u'_' + QString::number(n);
            ASSERT_EQ(storedValue(mode, id, key), QString::number(n)) << qPrintable(key);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterTest, ::testing::Values("ini", "reg"));

TEST(AtomicFileTest, ReadSnapshotTellsMissingFromUnreadable)
{
    testsupport::CleanConfigDir clean;
    const QString path = platform::ConfigFilePath(QStringLiteral("snap.txt"));
    EXPECT_EQ(platform::readFileSnapshot(path).state, platform::FileSnapshot::State::Missing);
    // A directory at the file's path exists but cannot be read as a file. Unlike removed
    // permissions, this also works when the tests run as root.
    ASSERT_TRUE(QDir().mkpath(path));
    const platform::FileSnapshot dir = platform::readFileSnapshot(path);
    EXPECT_EQ(dir.state, platform::FileSnapshot::State::Unreadable);
    EXPECT_FALSE(dir.error.isEmpty());
}

TEST(AtomicFileTest, AThrowingChangeWritesNothing)
{
    testsupport::CleanConfigDir clean;
    const QString path = platform::ConfigFilePath(QStringLiteral("t.txt"));
    ASSERT_TRUE(platform::updateFileAtomically(path, [](const QByteArray &) { return QByteArray("one"); }));
    // The return type has to be written out: a lambda that only throws would be deduced as
    // returning void.
    EXPECT_THROW((void)platform::updateFileAtomically(path, [](const QByteArray &) -> std::optional<QByteArray> {
                     throw std::runtime_error("no");
                 }),
                 std::runtime_error);
    QByteArray seen;
    // Returning nullopt means that nothing is to be written and still counts as success, so this
    // call serves to read the current content. It also shows that an update gets through after the
    // one that threw.
    ASSERT_TRUE(platform::updateFileAtomically(path, [&](const QByteArray &current) {
        seen = current;
        return std::nullopt;
    }));
    EXPECT_EQ(seen, "one");
}

} // namespace

namespace {

TEST(AtomicFileTest, ALinkedFileIsWrittenThroughAndKeepsItsMode)
{
    testsupport::CleanConfigDir clean;
    const QString real = platform::ConfigDir() + "/real/settings.ini";
    ASSERT_TRUE(QDir().mkpath(platform::ConfigDir() + "/real"));
    ASSERT_TRUE(platform::updateFileAtomically(real, [](const QByteArray &) { return QByteArray("[A]\nk=1\n"); }));
    // Owner-only access differs from the usual mode of a new file, so a replacement that did not
    // copy the mode would be noticed below.
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    const QString link = platform::ConfigFilePath("PINGINI.ini");
    ASSERT_TRUE(QFile::link(real, link));

    platform::IniFile(QStringLiteral("PINGINI.ini")).WriteString("A", "k", "2");
    // Renaming a new file onto the link's own path would have replaced the link with a plain file
    // and left the real one at k=1.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(platform::readFileSnapshot(real).data, QByteArray("[A]\nk=2\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask removes the file type bits, leaving just the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

namespace {

TEST(AtomicFileTest, AWriteRemovesOnlyTemporariesOfItsOwnPattern)
{
    testsupport::CleanConfigDir clean;
    const QString path = platform::ConfigFilePath(QStringLiteral("PINGINI.ini"));
    ASSERT_TRUE(QDir().mkpath(platform::ConfigDir()));
    // A killed writer's leftover, and names of someone else's files that come close to it.
    const QString left = QStringLiteral("PINGINI.ini.tmp-Ab3dEf");
    // These have seven characters, five, a dot, an accented letter, a non-ASCII digit, and another
    // file's name. A suffix counts only if it is exactly six ASCII letters or digits, so a check
    // that accepts any Unicode letter or digit would delete too much.
    const QStringList foreign{QStringLiteral("PINGINI.ini.tmp-Ab3dEfg"), QStringLiteral("PINGINI.ini.tmp-Ab3dE"),
                              QStringLiteral("PINGINI.ini.tmp-Ab.dEf"), QStringLiteral("PINGINI.ini.tmp-Ab3déf"),
                              QStringLiteral("PINGINI.ini.tmp-Ab3d٣f"), QStringLiteral("other.ini.tmp-Ab3dEf")};
    for (const QString &name : foreign + QStringList{left}) {
        QFile f(platform::ConfigDir() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    // A single ordinary write has to do the cleaning; no separate call is made for it.
    ASSERT_TRUE(platform::updateFileAtomically(path, [](const QByteArray &) { return QByteArray("[A]\nk=1\n"); }));
    EXPECT_FALSE(QFile::exists(platform::ConfigDir() + u'/' + left)) << "a leftover of ours stays";
    for (const QString &name : foreign) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QFile::exists(platform::ConfigDir() + u'/' + name));
    }
}

} // namespace

namespace {

TEST(AtomicFileTest, AStampIsSettledOnlyWellBeforeTheRead)
{
    // A parse stands for a file only when no edit within the file times' tick can follow unseen.
    const int64_t readAt = 1'000'000'000'000;
    // The rows place the limit between 49 and 51 ms, and both times must lie beyond it. The change
    // time matters as well because a program can set a file's modification time back, which itself
    // moves the change time.
    const struct { const char *name; int64_t modifiedAgo, changedAgo; bool settled; } rows[] = {
        {"both 60 ms before", 60'000'000, 60'000'000, true},
        {"modified 51 ms before", 51'000'000, 60'000'000, true},
        {"modified 49 ms before", 49'000'000, 60'000'000, false},
        {"changed 49 ms before", 60'000'000, 49'000'000, false},
        {"both at the read", 0, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        platform::FileStamp stamp;
        // The rows give ages, so they are subtracted from the read time: 51 ms before
        // 1'000'000'000'000 ns is 999'949'000'000 ns.
        stamp.modifiedNs = readAt - row.modifiedAgo;
        stamp.changedNs = readAt - row.changedAgo;
        EXPECT_EQ(platform::stampIsSettled(stamp, readAt), row.settled);
    }
}

} // namespace
