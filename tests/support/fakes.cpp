#include "fakes.h"

#include "files/configdir.h"
#include "widgets/screen.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

namespace testsupport {

QString CleanConfigDir::path()
{
    return platform::ConfigDir();
}

void CleanConfigDir::clean()
{
    QDir dir(path());
    if (!dir.exists())
        return;
    dir.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : dir.entryInfoList()) {
        if (entry.isDir() && !entry.isSymLink()) {
            QFile::setPermissions(entry.filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::setPermissions(entry.filePath(), QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(entry.filePath());
        }
    }
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}

} // namespace testsupport
