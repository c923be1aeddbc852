#include "system/shell.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

namespace platform {

namespace {

constexpr intptr_t ERROR_BAD_FORMAT = 11;

class ProcessShellService final : public ShellService {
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

        QStringList arguments = QProcess::splitCommand(parameters);
        for (const QString &argument : arguments) {
            if (argument.contains(QChar(0)))
                return ERROR_BAD_FORMAT;
        }
        // A plain name is looked up on PATH, as execvp would.
        const QString executable = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
        if (executable.isEmpty())
            return SE_ERR_FNF;
        if (::access(QFile::encodeName(executable).constData(), X_OK) != 0)
            return SE_ERR_ACCESSDENIED;

        // Started as a grandchild that init adopts: no zombie, and no thread to wait for it.
        QProcess process;
        process.setProgram(executable);
        process.setArguments(std::move(arguments));
        process.setWorkingDirectory(directory);
        if (!process.startDetached())
            return ERROR_BAD_FORMAT; // found and executable, yet exec refused it
        return SE_SUCCESS;
    }
};

ShellService &detachedProcesses()
{
    static ProcessShellService service;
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
