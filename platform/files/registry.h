#pragma once
// HKEY_CURRENT_USER as a file: REGEDIT4 text in ConfigDir()/registry.reg.
// Key paths compare case-insensitively; values are typed (dword or string).
// One Registry object serves one access, as TRegistry does.
#include "files/storedtext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

[[nodiscard]] QString RegistryFilePath();

struct RegistryValue {
    // Other: a type this file does not interpret (hex:, hex(2):, ...), kept as written.
    enum class Type { String, DWord, Other };
    QString name;           // empty = the key's default value
    Type type = Type::String;
    QString text;           // for String; for Other the data exactly as it stood after '='

    uint32_t dword = 0;     // for DWord
};

struct RegistryKey {
    QString path;           // e.g. "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro"
    QList<RegistryValue> values;
};

// The registry file, parsed once: whatever an edit does not touch is written back byte
// for byte (comments, deletion lines, CRLF, Windows-1252 text, a byte order mark, UTF-16
// as the registry editor exports it). The keys are what importing the file would leave:
// keys in order of first appearance, a key that appears twice merged, a value that
// appears twice with its last data, "[-KEY]" and "name"=- applied. Lines that cannot be
// read are kept and counted as problems ("line N: why"). Texts that are not valid UTF-8
// read as Windows-1252.
// The index refers to the text by offset, 8 bytes a line that matters and 16 a key;
// keys and values are decoded when asked for, so that a file of a million keys costs
// a few times its size. A document never changes: an edit gives the file's new bytes.
class RegistryData : public StoredLines {
public:
    RegistryData() = default;   // an empty file
    [[nodiscard]] static RegistryData parse(const QByteArray &file);

    [[nodiscard]] qsizetype keyCount() const { return qsizetype(allAlive_ ? records_.size() : live_.size()); }
    [[nodiscard]] RegistryKey key(qsizetype i) const { return keyOf(liveRecord(i)); }
    [[nodiscard]] QString keyPath(qsizetype i) const { return pathOf(liveRecord(i)); }
    // Every key with its values: for small files; large ones are read key by key.
    [[nodiscard]] QList<RegistryKey> keys() const;
    // By full path ("HKEY_CURRENT_USER\\..."), case-insensitively.
    [[nodiscard]] std::optional<RegistryKey> find(const QString &path) const;

    [[nodiscard]] qsizetype problemCount() const { return qsizetype(problems_.size()); }
    // The first `max` of them (all when negative).
    [[nodiscard]] QStringList problems(qsizetype max = -1) const;
    // The number of "[-KEY]" and "name"=- lines.
    [[nodiscard]] qsizetype deletions() const { return deletions_; }

    // The file with that one value's lines changed, or a line added for it (and the key's
    // header when the key has none that counts); the same bytes when it holds that value.
    // Names and texts holding a line break, paths that cannot be written, and any change
    // of a file that cannot be written (see unwritable()) are refused: nothing.
    [[nodiscard]] std::optional<QByteArray> withValue(const QString &path, const RegistryValue &value) const;
    // The file with "[path]" added unless the key exists; refused as withValue() is.
    [[nodiscard]] std::optional<QByteArray> withKey(const QString &path) const;
    // Whether a key path can stand in a "[...]" line as itself.
    [[nodiscard]] static bool validPath(const QString &path);

private:
    explicit RegistryData(const QByteArray &file) : StoredLines(file) {}

    enum class Kind : uint8_t { Signature, Key, BrokenKey, KeyDeletion, Value, ValueDeletion };
    // A line that matters to the import or to where a write goes; the rest is only text.
    struct Entry {
        uint32_t start : 29;    // of the line in text_ (at most 24 MiB: UTF-16 of 16 MiB as UTF-8)
        uint32_t kind : 3;      // a Kind
        uint32_t link;          // Key: its record; Value, ValueDeletion: the next one of its key
        [[nodiscard]] Kind what() const { return Kind(kind); }
    };
    struct KeyRecord {
        uint32_t firstHeader;   // its spelling and its place in the order
        uint32_t lastHeader;
        uint32_t head;          // value lines in file order, chained through Entry::link
        uint32_t cover;         // 1 + the last "[-KEY]" of it or a key above it, or 0
        [[nodiscard]] bool alive() const { return lastHeader + 1 > cover; }
    };
    struct Problem {
        uint32_t line;
        uint8_t why;
    };
    [[nodiscard]] uint32_t liveRecord(qsizetype i) const { return allAlive_ ? uint32_t(i) : live_[size_t(i)]; }
    [[nodiscard]] QByteArrayView entryBody(uint32_t entry) const { return lineBody(entries_[entry].start); }
    // The bytes of a key or deletion line's path, as they stand between the brackets.
    [[nodiscard]] QByteArrayView headerPath(uint32_t entry) const;
    [[nodiscard]] QString pathOf(uint32_t record) const;
    [[nodiscard]] RegistryKey keyOf(uint32_t record) const;
    [[nodiscard]] uint32_t findRecord(const QString &folded) const;
    // The bytes after the value line `entry` and the lines its data runs on over.
    [[nodiscard]] qsizetype valueEnd(uint32_t entry, qsizetype *missing = nullptr) const;
    // The file holding `text` instead, or nothing when the file cannot be written.
    [[nodiscard]] std::optional<QByteArray> changed(const QByteArray &text) const;
    [[nodiscard]] std::optional<QByteArray> withLines(qsizetype at, const QList<QByteArray> &lines) const;
    [[nodiscard]] std::optional<QByteArray> withKeyBlock(const QString &path, const QList<QByteArray> &valueLines) const;

    std::vector<Entry> entries_;
    std::vector<KeyRecord> records_;
    IdTable recordIndex_;           // folded path -> records_
    bool allAlive_ = true;
    std::vector<uint32_t> live_;    // the records that the import leaves, in order, unless all are
    std::vector<Problem> problems_;
    qsizetype deletions_ = 0;
};

class Registry {
public:
    Registry();             // RootKey is HKEY_CURRENT_USER
    ~Registry();
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // key is relative to the root ("SOFTWARE\\Morvane\\Lintaro"); a leading '\\' is allowed.
    // With canCreate a missing key is made, in the file at once; false when it cannot be.
    bool OpenKey(const QString &key, bool canCreate);
    void CloseKey();

    [[nodiscard]] bool ValueExists(const QString &name) const;
    // A missing value or no open key raises "Failed to get data for '<name>'".
    // Raises ERegistryException "Invalid data type for '<name>'" unless the value is a dword.
    [[nodiscard]] int32_t ReadInteger(const QString &name) const;
    [[nodiscard]] bool ReadBool(const QString &name) const { return ReadInteger(name) != 0; }
    // Raises ERegistryException for a value that is not a string.
    [[nodiscard]] QString ReadString(const QString &name) const;
    // Written to the file at once (atomically); raises ERegistryException
    // "Failed to set data for '<name>'" when that fails.
    void WriteString(const QString &name, const QString &value);

private:
    void write(const RegistryValue &value);

    std::optional<RegistryKey> key_;
};

} // namespace platform
