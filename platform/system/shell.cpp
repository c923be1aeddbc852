#include "system/shell.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <vector>

extern char **environ;

namespace platform {

namespace {

constexpr intptr_t ERROR_BAD_FORMAT = 11;

// posix_spawn's attribute and file-action objects, destroyed with the scope.
template <class T, int (*Init)(T *), int (*Destroy)(T *)>
class SpawnObject {
public:
    SpawnObject() : ok_(Init(&object_) == 0) {}
    ~SpawnObject()
    {
        if (ok_)
            Destroy(&object_);
    }
    SpawnObject(const SpawnObject &) = delete;
    SpawnObject &operator=(const SpawnObject &) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    T *get() { return &object_; }

private:
    T object_;
    bool ok_;
};
using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                     posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

intptr_t resultFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return SE_ERR_FNF;
    case ENOTDIR:
        return SE_ERR_PNF;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    default:
        return SE_ERR_OOM;
    }
}

// The child must not linger as a zombie, and a SIGCHLD handler would take the
// exit statuses of QProcess children too; so one thread waits for this pid alone.
void reapWhenDone(pid_t pid)
{
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the child is reaped with this process instead.
    }
}

class PosixShellService final : public ShellService {
public:
    intptr_t ShellExecute(QWidget *, const QString &operation, const QString &file,
                          const QString &parameters, const QString &directory, int) override
    {
        if (!operation.isEmpty() && operation.compare(u"open", Qt::CaseInsensitive) != 0)
            return SE_ERR_NOASSOC;
        const QString program = ShellProgram(file, QCoreApplication::applicationDirPath());
        if (program.isEmpty())
            return SE_ERR_FNF;
        if (!directory.isEmpty() && !QFileInfo(directory).isDir())
            return SE_ERR_PNF;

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

        SpawnFileActions actions;
        SpawnAttributes attributes;
        if (!actions.ok() || !attributes.ok())
            return SE_ERR_OOM;
        const QByteArray workDir = QFile::encodeName(directory);
        if (!directory.isEmpty() &&
            posix_spawn_file_actions_addchdir_np(actions.get(), workDir.constData()) != 0)
            return SE_ERR_OOM;
        // Descriptors this process forgot to mark close-on-exec stay ours.
        if (posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0)
            return SE_ERR_OOM;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
            posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
            posix_spawnattr_setsigdefault(attributes.get(), &all) != 0)
            return SE_ERR_OOM;

        pid_t pid = 0;
        const int error =
            posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
        if (error != 0)
            return resultFromErrno(error);
        reapWhenDone(pid);
        return SE_SUCCESS;
    }
};

PosixShellService defaultService;
ShellService *current = &defaultService;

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

ShellService &shellService()
{
    return *current;
}

void setShellService(ShellService *service)
{
    current = service ? service : &defaultService;
}

} // namespace platform
