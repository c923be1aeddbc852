/*
 * Gives tests an emptied config directory, a bounded wait on a condition, and a scope in which
 * file permissions bind even a privileged thread. The wait spins the event loop so that queued
 * work can make its condition true. The permission scope saves the capabilities in its constructor
 * and puts them back in its destructor.
 */
#include "fakes.h"

#include "files/configdir.h"
#include "widgets/screen.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <sys/capability.h>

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
            // A test may have taken these rights away, and without them the directory's entries
            // could not be listed or removed.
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

PermissionsApply::PermissionsApply()
{
    cap_t caps = cap_get_proc();
    if (!caps)
        return;
    saved_ = cap_dup(caps);
    const cap_value_t overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    // Clearing just the effective set leaves the permitted one intact, which lets the destructor
    // raise the flags again.
    ok_ = saved_ && cap_set_flag(caps, CAP_EFFECTIVE, 3, overrides, CAP_CLEAR) == 0 && cap_set_proc(caps) == 0;
    cap_free(caps);
}

PermissionsApply::~PermissionsApply()
{
    if (saved_) {
        cap_set_proc(static_cast<cap_t>(saved_));
        cap_free(saved_);
    }
}

} // namespace testsupport
