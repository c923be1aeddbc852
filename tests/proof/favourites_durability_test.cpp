// The page's favourites rewrite against a killed writer and a second writing process:
// the stored list is always one writer's whole list, never a mix or a part.
#include "favourites_list.h"
#include "files/atomicfile.h"
#include "files/configdir.h"
#include "files/inifile.h"
#include "fakes.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// One snapshot of the file: reading key by key would mix the writers' turns itself.
QStringList storedFavourites()
{
    const auto doc = platform::IniDocument::parse(
        platform::readFileSnapshot(platform::ConfigFilePath(QStringLiteral("PINGINI.ini"))).data);
    // The values keep the order that keys() returns, and that order counts: wholeGeneration
    // compares the list entry by entry.
    QStringList values;
    for (const QString &key : doc.keys(QStringLiteral("PINGFavoriten")))
        values << doc.value(QStringLiteral("PINGFavoriten"), key).value_or(QString());
    return values;
}

// The parent owns the process, so a writer still running is ended with it when an ASSERT leaves
// the test early. The writer's stderr goes through to the test's own, while stdout stays captured
// for waitForReadyRead.
QProcess *startWriter(QObject *parent, const QString &id, int count)
{
    auto *p = new QProcess(parent);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(FAVOURITES_WRITER), {id, QString::number(count)});
    return p;
}

class Favourites : public ::testing::Test {
protected:
    testsupport::CleanConfigDir clean_;
};

TEST_F(Favourites, AKilledRewriteLeavesTheOldOrTheNewList)
{
    const QStringList first = prooftest::favouritesOf("Old", 0);
    {
        platform::IniFile ini(QStringLiteral("PINGINI.ini"));
        for (int k = 0; k < first.size(); ++k)
            ini.WriteString("PINGFavoriten", QString::number(k), first[k]);
    }
    int rounds = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QObject owner;
        // A million generations keep the writer busy far longer than the short sleep below, so the
        // kill meets it still running.
        QProcess *writer = startWriter(&owner, "Killed", 1000000);
        // The writer prints "ready" before its first rewrite, so this wait ends as its rewriting
        // loop begins.
        ASSERT_TRUE(writer->waitForReadyRead(20000)) << "the writer's page did not come up";
        // A random 0 to 19999 microseconds lets the kill fall at a different point of the writing
        // in each round.
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        writer->kill();
        ASSERT_TRUE(writer->waitForFinished());
        ASSERT_EQ(writer->exitStatus(), QProcess::CrashExit) << "writer ended before the kill";
        const QStringList stored = storedFavourites();
        const QString whole = prooftest::wholeGeneration(stored, {"Old", "Killed"});
        EXPECT_FALSE(whole.isEmpty()) << "a torn list of " << stored.size() << " entries: "
                                      << stored.join(u' ').left(300).toStdString();
        // The file is not reset between rounds, so a "Killed" list may also stem from an earlier
        // round. The sum only has to show that some rewrite got through.
        rounds += whole.startsWith(u"Killed") ? 1 : 0;
    }
    EXPECT_GT(rounds, 0) << "no writer got as far as a rewrite before the kill";
}

TEST_F(Favourites, TwoProcessesRewritingAtOnceEachWriteWhole)
{
    const int count = 60;
    QObject owner;
    QProcess *a = startWriter(&owner, "A", count);
    QProcess *b = startWriter(&owner, "B", count);
    // Watch the file while both write: every list a reader can see is whole.
    int seen = 0;
    for (int i = 0; i < 2000 && (a->state() != QProcess::NotRunning || b->state() != QProcess::NotRunning); ++i) {
        const QStringList stored = storedFavourites();
        // An empty list is passed over, because neither writer may have stored anything yet.
        if (!stored.isEmpty()) {
            ++seen;
            ASSERT_FALSE(prooftest::wholeGeneration(stored, {"A", "B"}).isEmpty())
                << "a mixed or partial list of " << stored.size() << " entries: "
                << stored.join(u' ').left(300).toStdString();
        }
        a->waitForFinished(1);
        b->waitForFinished(1);
    }
    for (QProcess *p : {a, b}) {
        // The state is asked first because waitForFinished returns false for a process that has
        // already ended.
        ASSERT_TRUE(p->state() == QProcess::NotRunning || p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    const QStringList last = storedFavourites();
    // Generations count from 0, so with a count of 60 the last one is 59. The process that writes
    // last leaves "A:0000059:00.example" to "A:0000059:19.example", or the same with B.
    EXPECT_TRUE(last == prooftest::favouritesOf("A", count - 1) || last == prooftest::favouritesOf("B", count - 1))
        << last.join(u' ').left(300).toStdString();
    EXPECT_GT(seen, 0);
}

} // namespace
