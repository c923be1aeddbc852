#include "files/atomicfile.h"

#include "core/handles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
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

int64_t nanoseconds(const struct timespec &t)
{
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStamp stampOf(const struct stat &st)
{
    return FileStamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

QString sizeLimitText()
{
    return QStringLiteral("larger than the limit of %1 MiB").arg(kMaxStoredFileSize / (1024 * 1024));
}

// Why a file of this kind is not read or replaced, or empty for a regular file.
QString notRegularReason(const QString &path, mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("%1 is a directory").arg(path);
    return QStringLiteral("%1 is not a regular file").arg(path);
}

// flock rather than QLockFile: the kernel drops the lock when its holder dies,
// so a writer killed mid-write leaves no stale lock and waiters need no polling back-off.
class FileLock {
public:
    explicit FileLock(const QString &lockPath)
        // O_NOFOLLOW: a planted link must not make us create or lock a file elsewhere;
        // O_NONBLOCK: a FIFO in its place must not hang the open.
        : fd_(::open(QFile::encodeName(lockPath).constData(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644))
    {
        if (fd_.get() < 0) {
            error_ = errno == ELOOP ? QStringLiteral("the lock file %1 is a symbolic link").arg(lockPath)
                                    : QStringLiteral("cannot create lock file %1: %2").arg(lockPath, errnoText(errno));
            return;
        }
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error_ = QStringLiteral("the lock file %1 is not a regular file").arg(lockPath);
            return;
        }
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return;
        }
        if (errno != EWOULDBLOCK) {
            error_ = QStringLiteral("cannot lock %1: %2").arg(lockPath, errnoText(errno));
            return;
        }
        locked_ = waitBlocking(lockPath);
        if (!locked_)
            error_ = QStringLiteral("another process has held the lock %1 for more than a second").arg(lockPath);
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
    // A waiter blocked in flock() is woken by the kernel when the lock is released,
    // where polling with sleeps loses every race to a writer that locks again at once.
    // flock() has no timeout, so the waiting happens on a thread of its own, on a
    // duplicate of our descriptor (the lock belongs to the open file, which both share).
    // After one second we give up; the thread, once it gets the lock, drops it. While
    // such a thread waits for a lock, further writes to it look for 0.1 s instead of
    // waiting again: a held lock costs the UI thread one second, not one per keystroke.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        bool locked = false;
        bool finished = false;
        bool abandoned = false;
    };

    static std::mutex &abandonedMutex()
    {
        static std::mutex m;
        return m;
    }
    static QSet<QString> &abandoned()
    {
        static QSet<QString> paths;
        return paths;
    }

    bool waitBlocking(const QString &lockPath)
    {
        bool waitedBefore = false;
        {
            const std::lock_guard guard(abandonedMutex());
            waitedBefore = abandoned().contains(lockPath);
        }
        if (waitedBefore) {
            // A short look only: the lock may just have been freed (and be held for a
            // moment by the thread that drops it).
            for (int i = 0; i < 50; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
                    return true;
            }
            return false;
        }
        const int shared = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
        if (shared < 0)
            return false;
        auto waiter = std::make_shared<Waiter>();
        std::thread([waiter, shared, lockPath] {
            int rc;
            do
                rc = ::flock(shared, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            bool drop = false;
            {
                const std::lock_guard guard(waiter->mutex);
                waiter->locked = rc == 0;
                waiter->finished = true;
                drop = waiter->abandoned;
            }
            waiter->done.notify_one();
            if (drop) {
                if (rc == 0)
                    ::flock(shared, LOCK_UN);
                const std::lock_guard guard(abandonedMutex());
                abandoned().remove(lockPath);
            }
            ::close(shared);
        }).detach();
        std::unique_lock lock(waiter->mutex);
        waiter->done.wait_for(lock, std::chrono::seconds(1), [&] { return waiter->finished; });
        if (waiter->locked)
            return true;
        waiter->abandoned = true;
        if (waiter->finished)
            return false;   // flock() itself failed; nothing is left waiting
        const std::lock_guard guard(abandonedMutex());
        abandoned().insert(lockPath);
        return false;
    }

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
    return AtomicWriteResult{false, reason, std::nullopt};
}

// Reads a regular file through an open descriptor, checked again after opening,
// so that a file swapped in between is judged by what was actually opened.
FileSnapshot readRegular(const QString &path, bool followLinks)
{
    FileSnapshot snapshot;
    const auto unreadable = [&snapshot](const QString &why) {
        snapshot.state = FileSnapshot::State::Unreadable;
        snapshot.error = why;
        snapshot.data.clear();
        return snapshot;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return snapshot;    // missing, or a dangling link
        return unreadable(QStringLiteral("cannot read %1: %2").arg(path, errnoText(errno)));
    }
    // A device, FIFO or socket is never opened: opening one can block or have effects.
    if (const QString why = notRegularReason(path, st.st_mode); !why.isEmpty())
        return unreadable(why);
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(name.constData(), flags));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return snapshot;    // removed in between
        return unreadable(QStringLiteral("cannot read %1: %2").arg(path, errnoText(errno)));
    }
    if (::fstat(fd.get(), &st) != 0)
        return unreadable(QStringLiteral("cannot read %1: %2").arg(path, errnoText(errno)));
    if (const QString why = notRegularReason(path, st.st_mode); !why.isEmpty())
        return unreadable(why);
    if (st.st_size > kMaxStoredFileSize)
        return unreadable(QStringLiteral("%1 is %2").arg(path, sizeLimitText()));
    // One byte more than fstat said: a file that grew since is seen without moving a
    // buffer of the file's size (which would hold it twice for a moment).
    snapshot.data.resize(qsizetype(st.st_size) + 1);
    qsizetype have = 0;
    for (;;) {
        if (have == snapshot.data.size()) {
            // The file may have grown since fstat; read on, within the limit.
            if (have >= kMaxStoredFileSize + 1)
                return unreadable(QStringLiteral("%1 is %2").arg(path, sizeLimitText()));
            snapshot.data.resize(std::min<qsizetype>(have + 65536, kMaxStoredFileSize + 1));
        }
        const ssize_t n = ::read(fd.get(), snapshot.data.data() + have, size_t(snapshot.data.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable(QStringLiteral("cannot read %1: %2").arg(path, errnoText(errno)));
        if (n == 0)
            break;
        have += n;
    }
    if (have > kMaxStoredFileSize)
        return unreadable(QStringLiteral("%1 is %2").arg(path, sizeLimitText()));
    snapshot.data.truncate(have);
    snapshot.state = FileSnapshot::State::Read;
    snapshot.stamp = stampOf(st);
    return snapshot;
}

// Where a write of `path` goes: the path itself, or the regular file its link names.
struct WriteTarget {
    QString path;
    bool exists = false;
    struct stat st {};
    QString error;
};

WriteTarget resolveTarget(const QString &path)
{
    WriteTarget target;
    target.path = QFileInfo(path).absoluteFilePath();
    QByteArray name = QFile::encodeName(target.path);
    if (::lstat(name.constData(), &target.st) != 0) {
        if (errno != ENOENT)
            target.error = QStringLiteral("cannot examine %1: %2").arg(path, errnoText(errno));
        return target;
    }
    if (S_ISLNK(target.st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(name.constData(), resolved)) {
            target.error = errno == ENOENT
                ? QStringLiteral("%1 is a symbolic link to a file that does not exist").arg(path)
                : QStringLiteral("cannot follow the link %1: %2").arg(path, errnoText(errno));
            return target;
        }
        target.path = QFile::decodeName(resolved);
        name = resolved;
        if (::lstat(name.constData(), &target.st) != 0) {
            target.error = QStringLiteral("cannot examine %1: %2").arg(target.path, errnoText(errno));
            return target;
        }
    }
    target.exists = true;
    if (const QString why = notRegularReason(target.path, target.st.st_mode); !why.isEmpty())
        target.error = why;
    else if (target.st.st_nlink > 1)
        target.error = QStringLiteral("%1 has %2 hard links, which replacing it would split")
                           .arg(target.path).arg(target.st.st_nlink);
    return target;
}

// "<name>.tmp-XXXXXX": ours alone, so that no file someone else keeps beside the
// target is ever overwritten or removed.
const QString kTempInfix = QStringLiteral(".tmp-");
constexpr int kTempSuffixLength = 6;

bool isOurTemporary(const QString &entry, const QString &targetName)
{
    if (entry.size() != targetName.size() + kTempInfix.size() + kTempSuffixLength
        || !entry.startsWith(targetName + kTempInfix))
        return false;
    for (qsizetype i = entry.size() - kTempSuffixLength; i < entry.size(); ++i) {
        if (!entry[i].isLetterOrNumber() || entry[i].unicode() > 0x7f)
            return false;
    }
    return true;
}

// Under the lock no writer of ours is busy, so what matches our pattern was left by a
// killed one. unlink() removes a link itself, never what it points to.
void removeLeftTemporaries(const QString &dir, const QString &targetName)
{
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return;
    const int dirFd = ::dirfd(d);
    while (const struct dirent *entry = ::readdir(d)) {
        if (isOurTemporary(QFile::decodeName(entry->d_name), targetName))
            (void)::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(d);
}

// O_EXCL with O_CREAT never follows a link and never opens an existing file.
int createTemporary(const QString &target, QString &temporary)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix;
        for (int i = 0; i < kTempSuffixLength; ++i)
            suffix += QChar(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
        temporary = target + kTempInfix + suffix;
        const int fd = ::open(QFile::encodeName(temporary).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The stamp of the regular file at path (links followed), or nullopt.
std::optional<FileStamp> fileStamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return stampOf(st);
}

} // namespace

int64_t wallClockNs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool stampIsSettled(const FileStamp &stamp, int64_t readAtNs)
{
    // Well above any kernel's timestamp tick (at most 10 ms).
    constexpr int64_t kMargin = 50'000'000;
    return std::max(stamp.modifiedNs, stamp.changedNs) + kMargin < readAtNs;
}

FileSnapshot readFileSnapshot(const QString &path)
{
    return readRegular(path, true);
}

AtomicWriteResult updateFileAtomically(const QString &path,
                                       const std::function<std::optional<QByteArray>(const QByteArray &)> &change)
{
    WriteTarget target = resolveTarget(path);
    if (!target.error.isEmpty())
        return failure(target.error);
    const QString dir = QFileInfo(target.path).absolutePath();
    if (!QDir().mkpath(dir))
        return failure(QStringLiteral("cannot create directory %1").arg(dir));

    FileLock lock(target.path + QStringLiteral(".lock"));
    if (!lock.locked())
        return failure(lock.error());

    // Look again under the lock: the link or the file may have changed while we waited.
    const WriteTarget locked = resolveTarget(path);
    if (!locked.error.isEmpty())
        return failure(locked.error);
    if (locked.path != target.path)
        return failure(QStringLiteral("%1 was replaced while waiting for its lock").arg(path));
    target = locked;

    // Re-read under the lock, so that what other writers saved meanwhile survives.
    const FileSnapshot current = readRegular(target.path, false);
    if (current.state == FileSnapshot::State::Unreadable)
        return failure(current.error);

    const std::optional<QByteArray> next = change(current.data);
    if (!next)
        return AtomicWriteResult{true, {}, std::nullopt};
    // A file past the limit could not be read again: everything in it would be lost.
    if (next->size() > kMaxStoredFileSize)
        return failure(QStringLiteral("%1 would become %2").arg(target.path, sizeLimitText()));

    const QString targetName = QFileInfo(target.path).fileName();
    removeLeftTemporaries(dir, targetName);
    QString temporary;
    UniqueFd out(createTemporary(target.path, temporary));
    if (out.get() < 0)
        return failure(QStringLiteral("cannot create %1: %2").arg(temporary, errnoText(errno)));
    const QByteArray tempName = QFile::encodeName(temporary);
    const auto abandon = [&tempName](const QString &why) {
        ::unlink(tempName.constData());
        return failure(why);
    };
    if (current.state == FileSnapshot::State::Read) {
        // The replacement is the same file to its owner: same owner, group and mode.
        if ((target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid())
            && ::fchown(out.get(), target.st.st_uid, target.st.st_gid) != 0)
            return abandon(QStringLiteral("cannot keep the owner of %1: %2").arg(target.path, errnoText(errno)));
        if (::fchmod(out.get(), target.st.st_mode & 07777) != 0)
            return abandon(QStringLiteral("cannot keep the mode of %1: %2").arg(target.path, errnoText(errno)));
    }
    const char *p = next->constData();
    qsizetype left = next->size();
    while (left > 0) {
        const ssize_t n = ::write(out.get(), p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(QStringLiteral("cannot write %1: %2").arg(temporary, errnoText(n < 0 ? errno : ENOSPC)));
        p += n;
        left -= n;
    }
    // A modification time to the nanosecond makes this version's stamp unique, so that
    // a reader's cache never mistakes a later edit made within one clock tick for it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    (void)::futimens(out.get(), times);
    // The data must be on disk before the rename makes it the file.
    if (::fsync(out.get()) != 0)
        return abandon(QStringLiteral("cannot flush %1: %2").arg(temporary, errnoText(errno)));
    if (::rename(tempName.constData(), QFile::encodeName(target.path).constData()) != 0)
        return abandon(QStringLiteral("cannot replace %1: %2").arg(target.path, errnoText(errno)));
    AtomicWriteResult result{true, {}, std::nullopt};
    struct stat written {};
    if (::fstat(out.get(), &written) == 0)
        result.stamp = stampOf(written);
    syncDirectory(dir);
    return result;
}

AnyParsedFileCache::Loaded AnyParsedFileCache::load(const QString &path)
{
    if (const std::optional<FileStamp> stamp = fileStamp(path)) {
        const std::lock_guard guard(mutex_);
        const auto it = entries_.find(path);
        if (it != entries_.end() && it->trusted && it->stamp == *stamp)
            return {documentOf(*it), FileSnapshot::State::Read, {}};
    }
    const int64_t readAt = wallClockNs();
    FileSnapshot snapshot = readFileSnapshot(path);
    std::shared_ptr<const void> document = parse_(snapshot.data);
    if (snapshot.state == FileSnapshot::State::Read)
        remember(path, Entry{snapshot.stamp, snapshot.data, document, stampIsSettled(snapshot.stamp, readAt)});
    return {std::move(document), snapshot.state, std::move(snapshot.error)};
}

std::shared_ptr<const void> AnyParsedFileCache::parsed(const QString &path, const QByteArray &content)
{
    {
        const std::lock_guard guard(mutex_);
        const auto it = entries_.find(path);
        if (it != entries_.end() && it->content == content)
            return documentOf(*it);
    }
    return parse_(content);
}

void AnyParsedFileCache::store(const QString &path, const FileStamp &stamp, const QByteArray &content)
{
    remember(path, Entry{stamp, content, nullptr, true});
}

std::shared_ptr<const void> AnyParsedFileCache::documentOf(Entry &entry)
{
    if (!entry.document)
        entry.document = parse_(entry.content);
    return entry.document;
}

void AnyParsedFileCache::remember(const QString &path, Entry entry)
{
    const std::lock_guard guard(mutex_);
    entries_.insert(path, std::move(entry));
}

} // namespace platform
