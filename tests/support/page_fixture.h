/*
 * Runs a test against a real page while the services around it are replaced by fakes. The fakes
 * are fixture members, so they are installed before a test calls create() and stay until
 * TearDown() has freed the page. The INI helpers work in the config directory that the fixture
 * empties at both ends.
 */
#pragma once
// A page built through the exports with fake echo, lookup, dialogs and shell, in a
// config directory of its own.
#include "ModuleState.h"
#include <lintaro/pinvale.h>
#include "Unit1.h"
#include "files/configdir.h"
#include "system/messages.h"
#include "system/shell.h"
#include "fake_echo.h"
#include "fake_lookup.h"
#include "fakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace pagetest {

using testsupport::HostRecorder;

class FakeShell : public platform::ShellService {
public:
    FakeShell() : installed_(platform::shellSeam(), *this) {}
    intptr_t ShellExecute(QWidget *, const QString &operation, const QString &file, const QString &parameters,
                          const QString &directory, int showCmd) override
    {
        // The show command is kept as text so that a whole call fits one string list, as its fifth
        // entry.
        started.append(QStringList{operation, file, parameters, directory, QString::number(showCmd)});
        return platform::SE_SUCCESS;
    }
    QList<QStringList> started;

private:
    platform::ScopedService<platform::ShellService> installed_;
};

inline QString iniPath()
{
    return platform::ConfigDir() + "/PINGINI.ini";
}

inline void writeIni(const QByteArray &text)
{
    QDir().mkpath(platform::ConfigDir());
    QFile f(iniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

inline QByteArray readIni()
{
    QFile f(iniPath());
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct PageFixture : ::testing::Test {
    testsupport::CleanConfigDir config;
    testsupport::FakeDialogs dialogs;
    testsupport::FakeDpi dpi{96};
    echotest::FakeEcho echo;
    pingtest::FakeLookupService lookup;
    FakeShell shell;

    TFormPinvale *create(int32_t lang = 1, uint32_t mask = 4, int32_t osType = 3)
    {
        // The defaults give an applicable page: OS type 3 selects bit 4, which mask 4 contains.
        ModulCreate(20, 20, 292, 433, osType, lang, "IP-Ping", "", mask, 731);
        return qobject_cast<TFormPinvale *>(ModuleState.PageInstance.data());
    }
    void TearDown() override
    {
        ModulFree();
        // The freed page goes by deferred delete, which has to run here while the fakes are still
        // installed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace pagetest
