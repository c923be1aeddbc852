#include "system/shell.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <glib.h>
#include <vector>

namespace platform {

namespace {

constexpr intptr_t ERROR_BAD_FORMAT = 11;

intptr_t resultFromSpawnError(const GError &error)
{
    if (error.domain != G_SPAWN_ERROR)
        return SE_ERR_OOM;
    switch (error.code) {
    case G_SPAWN_ERROR_NOENT:
        return SE_ERR_FNF;
    case G_SPAWN_ERROR_CHDIR:
    case G_SPAWN_ERROR_NOTDIR:
        return SE_ERR_PNF;
    case G_SPAWN_ERROR_ACCES:
    case G_SPAWN_ERROR_PERM:
        return SE_ERR_ACCESSDENIED;
    case G_SPAWN_ERROR_NOEXEC:
    case G_SPAWN_ERROR_INVAL:
    case G_SPAWN_ERROR_ISDIR:
    case G_SPAWN_ERROR_LIBBAD:
        return ERROR_BAD_FORMAT;
    default:
        return SE_ERR_OOM;
    }
}

// Runs in the new program's process before exec: what the host blocked or ignored
// is the host's business, not the started program's. Async-signal-safe calls only.
void resetSignals(gpointer)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &byDefault, nullptr);
}

// GLib's spawn rather than QProcess::startDetached (Qt 6.4 passes on every descriptor
// the host left inheritable and has no hook for the signal mask): it starts the
// program as a grandchild that init adopts (no zombie, no thread to wait for it),
// closes every descriptor above stderr, and reports why an exec failed.
class DetachedShellService final : public ShellService {
public:
    intptr_t ShellExecute(QWidget *, const QString &operation, const QString &file,
                          const QString &parameters, const QString &directory, int) override
    {
        if (!operation.isEmpty() && operation.compare(u"open", Qt::CaseInsensitive) != 0)
            return SE_ERR_NOASSOC;
        const QString program = ShellProgram(file, QCoreApplication::applicationDirPath());
        if (program.isEmpty())
            return SE_ERR_FNF;

        std::vector<QByteArray> strings{QFile::encodeName(program)};
        for (const QString &argument : QProcess::splitCommand(parameters)) {
            if (argument.contains(QChar(0)))
                return ERROR_BAD_FORMAT;
            strings.push_back(argument.toLocal8Bit());
        }
        std::vector<char *> argv;
        for (QByteArray &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const QByteArray workDir = QFile::encodeName(directory);

        g_autoptr(GError) error = nullptr;
        // A plain name is looked up on PATH, as execvp would.
        if (!g_spawn_async(directory.isEmpty() ? nullptr : workDir.constData(), argv.data(), nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_CLOEXEC_PIPES), resetSignals, nullptr,
                           nullptr, &error))
            return resultFromSpawnError(*error);
        return SE_SUCCESS;
    }
};

ShellService &detachedProcesses()
{
    static DetachedShellService service;
    return service;
}

} // namespace

QString ShellProgram(const QString &file, const QString &applicationDir)
{
    if (file.compare(u"regedit.exe", Qt::CaseInsensitive) == 0 ||
        file.compare(u"regedit", Qt::CaseInsensitive) == 0) {
        const QString viewer = QStringLiteral("lintaro-regedit");
        if (!applicationDir.isEmpty()) {
            const QFileInfo beside(applicationDir + u'/' + viewer);
            if (beside.isFile() && beside.isExecutable())
                return beside.absoluteFilePath();
        }
        return viewer;
    }
    // Only a plain name: a path would let the caller's text pick any file to run.
    if (file.isEmpty() || file.contains(u'/') || file.contains(QChar(0)) || file == u"." ||
        file == u"..")
        return {};
    return file;
}

Seam<ShellService> &shellSeam()
{
    static Seam<ShellService> seam(detachedProcesses);
    return seam;
}

ShellService &shellService()
{
    return shellSeam().get();
}

} // namespace platform
