#pragma once
// The one way this project reads and replaces a stored file: lock, re-read, write a
// temporary file, flush it to disk, rename it over the old one, flush the directory.
// A reader sees either the old or the new file, never a mix, even when the
// writer dies halfway; concurrent writers take turns and see each other's work.
//
// Only regular files are read or replaced, and none larger than kMaxStoredFileSize.
// A symlink to a regular file is followed (dotfiles are often managed by links):
// the write replaces the link's target in the target's own directory, with its
// owner and mode. The lock and temporary files are never followed through a link.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace platform {

// Larger settings and registry files are refused: no settings of ours come near it,
// and reading whatever sits there (a link to a huge log, say) must not exhaust memory.
inline constexpr qint64 kMaxStoredFileSize = 16 * 1024 * 1024;

// Tells one version of a file from another without reading it: a replacement by
// rename is a new inode, an edit in place changes the size or the times (in ns).
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

struct FileSnapshot {
    enum class State { Missing, Read, Unreadable };
    State state = State::Missing;
    QByteArray data;   // the whole file when state is Read
    QString error;     // why, when state is Unreadable
    FileStamp stamp;   // when state is Read
};

// Reads the whole file; needs no lock, since writers only ever rename whole files in.
// A missing file or a dangling link is Missing; anything but a regular file within
// the size limit is Unreadable, and is not even opened when it is not a regular file.
[[nodiscard]] FileSnapshot readFileSnapshot(const QString &path);

struct AtomicWriteResult {
    bool ok = false;
    QString error;                  // the reason, when !ok
    std::optional<FileStamp> stamp; // of the new file, when one was written
    explicit operator bool() const { return ok; }
};

// Under an exclusive lock on "<file>.lock" beside the file, hands the current
// content (empty when the file does not exist yet) to `change` and writes what it
// returns; std::nullopt leaves the file alone.
// Creates the directory when missing. A file that exists but cannot be read, is not
// a regular file, has other hard links (a rename would split them) or is a dangling
// link is never replaced. The lock is waited for at most one second.
// A new content larger than kMaxStoredFileSize is not written: it could not be read again.
// On failure the file on disk is as it was.
// `change` may throw; the exception passes through and nothing is written.
[[nodiscard]] AtomicWriteResult updateFileAtomically(
    const QString &path, const std::function<std::optional<QByteArray>(const QByteArray &current)> &change);

[[nodiscard]] int64_t wallClockNs();
// A file's times come from a coarse clock: an edit in the same tick as the version
// read would leave the stamp as it was. A stamp is settled, and may stand for the
// content, only when its times lie well before the moment the content was read.
[[nodiscard]] bool stampIsSettled(const FileStamp &stamp, int64_t readAtNs);

// The last parse of each file, reused while the file's stamp is unchanged, so that a
// run of reads costs one parse and each read still sees what another process wrote.
// What a write leaves is kept as bytes and parsed when it is first needed, so that a
// write costs one parse (of what it changes), not two. Documents are held untyped
// here and typed by ParsedFileCache.
class AnyParsedFileCache {
public:
    using Parse = std::shared_ptr<const void> (*)(const QByteArray &content);
    struct Loaded {
        std::shared_ptr<const void> document;
        FileSnapshot::State state = FileSnapshot::State::Missing;
        QString error;
    };

    explicit AnyParsedFileCache(Parse parse) : parse_(parse) {}
    [[nodiscard]] Loaded load(const QString &path);
    // The document of `content`, just read under the file's lock: the one kept when the
    // content is the same (a comparison of bytes costs far less than a parse).
    [[nodiscard]] std::shared_ptr<const void> parsed(const QString &path, const QByteArray &content);
    // What updateFileAtomically() just wrote: its stamp is unique (see there).
    void store(const QString &path, const FileStamp &stamp, const QByteArray &content);

private:
    struct Entry {
        FileStamp stamp;
        QByteArray content;
        std::shared_ptr<const void> document;   // parsed from content when first needed
        bool trusted = false;
    };
    std::shared_ptr<const void> documentOf(Entry &entry);
    void remember(const QString &path, Entry entry);

    Parse parse_;
    std::mutex mutex_;
    QHash<QString, Entry> entries_;
};

template <class Document>
class ParsedFileCache {
public:
    struct Loaded {
        std::shared_ptr<const Document> document;
        FileSnapshot::State state = FileSnapshot::State::Missing;
        QString error;
    };

    [[nodiscard]] Loaded load(const QString &path)
    {
        AnyParsedFileCache::Loaded loaded = cache_.load(path);
        return {std::static_pointer_cast<const Document>(std::move(loaded.document)), loaded.state,
                std::move(loaded.error)};
    }
    [[nodiscard]] std::shared_ptr<const Document> parsed(const QString &path, const QByteArray &content)
    {
        return std::static_pointer_cast<const Document>(cache_.parsed(path, content));
    }
    void store(const QString &path, const FileStamp &stamp, const QByteArray &content)
    {
        cache_.store(path, stamp, content);
    }

private:
    static std::shared_ptr<const void> parse(const QByteArray &content)
    {
        return std::make_shared<const Document>(Document::parse(content));
    }
    AnyParsedFileCache cache_{&parse};
};

} // namespace platform
