#include "platform/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// flock rather than QLockFile: the kernel drops the lock when its holder dies,
// so a writer killed mid-write leaves no stale lock and waiters need no polling back-off.
class FileLock {
public:
    explicit FileLock(const QString &lockPath)
        : fd_(::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_.get() < 0) {
            error_ = QStringLiteral("cannot create lock file %1: %2").arg(lockPath, errnoText(errno));
            return;
        }
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(10);
        auto pause = milliseconds(1);
        for (;;) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error_ = QStringLiteral("cannot lock %1: %2").arg(lockPath, errnoText(errno));
                return;
            }
            if (steady_clock::now() >= deadline) {
                error_ = QStringLiteral("timed out waiting for the lock %1").arg(lockPath);
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, milliseconds(20));
        }
    }
    ~FileLock()
    {
        if (locked_)
            ::flock(fd_.get(), LOCK_UN);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    [[nodiscard]] bool locked() const { return locked_; }
    [[nodiscard]] const QString &error() const { return error_; }

private:
    UniqueFd fd_;
    bool locked_ = false;
    QString error_;
};

// The rename is only durable once the directory entry itself is on disk. Best effort:
// the new file is already in place, so a failure here must not be reported as "unchanged".
void syncDirectory(const QString &dir)
{
    UniqueFd fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        (void)::fsync(fd.get());
}

AtomicWriteResult failure(const QString &reason)
{
    return AtomicWriteResult{false, reason};
}

} // namespace

FileSnapshot readFileSnapshot(const QString &path)
{
    FileSnapshot snapshot;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return snapshot;
    if (info.isDir()) {
        snapshot.state = FileSnapshot::State::Unreadable;
        snapshot.error = QStringLiteral("%1 is a directory").arg(path);
        return snapshot;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return snapshot;    // removed in between, or a dangling link
        snapshot.state = FileSnapshot::State::Unreadable;
        snapshot.error = file.errorString();
        return snapshot;
    }
    snapshot.data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        snapshot.state = FileSnapshot::State::Unreadable;
        snapshot.error = file.errorString();
        snapshot.data.clear();
        return snapshot;
    }
    snapshot.state = FileSnapshot::State::Read;
    return snapshot;
}

AtomicWriteResult updateFileAtomically(const QString &path,
                                       const std::function<std::optional<QByteArray>(const QByteArray &)> &change)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir))
        return failure(QStringLiteral("cannot create directory %1").arg(dir));

    FileLock lock(path + QStringLiteral(".lock"));
    if (!lock.locked())
        return failure(lock.error());

    // Re-read under the lock, so that what other writers saved meanwhile survives.
    const FileSnapshot current = readFileSnapshot(path);
    if (current.state == FileSnapshot::State::Unreadable)
        return failure(current.error);

    const std::optional<QByteArray> next = change(current.data);
    if (!next)
        return AtomicWriteResult{true, {}};

    // A fixed temporary name is safe under the lock, and what a killed writer left
    // there is simply overwritten next time instead of piling up.
    QString target = info.isSymLink() ? info.canonicalFilePath() : QString();
    if (target.isEmpty())
        target = info.absoluteFilePath();    // a dangling link is replaced
    const QString temporary = target + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temporary);
    {
        ::unlink(tempName.constData());
        UniqueFd out(::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0)
            return failure(QStringLiteral("cannot create %1: %2").arg(temporary, errnoText(errno)));
        struct stat old {};
        if (current.state == FileSnapshot::State::Read
            && ::stat(QFile::encodeName(target).constData(), &old) == 0)
            (void)::fchmod(out.get(), old.st_mode & 07777);
        const char *p = next->constData();
        qsizetype left = next->size();
        while (left > 0) {
            const ssize_t n = ::write(out.get(), p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : ENOSPC;
                ::unlink(tempName.constData());
                return failure(QStringLiteral("cannot write %1: %2").arg(temporary, errnoText(err)));
            }
            p += n;
            left -= n;
        }
        // The data must be on disk before the rename makes it the file.
        if (::fsync(out.get()) != 0) {
            const int err = errno;
            ::unlink(tempName.constData());
            return failure(QStringLiteral("cannot flush %1: %2").arg(temporary, errnoText(err)));
        }
    }
    if (::rename(tempName.constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return failure(QStringLiteral("cannot replace %1: %2").arg(target, errnoText(err)));
    }
    syncDirectory(QFileInfo(target).absolutePath());
    return AtomicWriteResult{true, {}};
}

} // namespace platform
