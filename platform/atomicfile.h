#pragma once
// The one way this project replaces a file: lock, re-read, write a temporary
// file, flush it to disk, rename it over the old one, flush the directory.
// A reader sees either the old or the new file, never a mix, even when the
// writer dies halfway; concurrent writers take turns and see each other's work.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace platform {

struct FileSnapshot {
    enum class State { Missing, Read, Unreadable };
    State state = State::Missing;
    QByteArray data;   // the whole file when state is Read
    QString error;     // why, when state is Unreadable
};

// Reads the whole file; needs no lock, since writers only ever rename whole files in.
[[nodiscard]] FileSnapshot readFileSnapshot(const QString &path);

struct AtomicWriteResult {
    bool ok = false;
    QString error;     // the reason, when !ok
    explicit operator bool() const { return ok; }
};

// Under an exclusive lock on "<path>.lock", hands the current content (empty
// when the file does not exist yet) to `change` and writes what it returns;
// std::nullopt leaves the file alone.
// Creates the directory when missing. A file that exists but cannot be read is
// never replaced. On failure the file on disk is as it was.
// `change` may throw; the exception passes through and nothing is written.
[[nodiscard]] AtomicWriteResult updateFileAtomically(
    const QString &path, const std::function<std::optional<QByteArray>(const QByteArray &current)> &change);

} // namespace platform
