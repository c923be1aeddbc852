#pragma once
// HKEY_CURRENT_USER as a file: REGEDIT4 text in ConfigDir()/registry.reg.
// Key paths compare case-insensitively; values are typed (dword or string).
// One Registry object serves one access, as TRegistry does.
#include <QByteArray>
#include <QHash>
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

// The registry file as lines: whatever a change does not touch is written back byte
// for byte (comments, deletion lines, CRLF, Windows-1252 text, a byte order mark).
// keys() is what importing the file would leave: keys in order of first appearance,
// a key that appears twice merged, a value that appears twice with its last data,
// "[-KEY]" and "name"=- applied. Lines that cannot be read are kept and listed in
// problems() ("line N: why"). Texts that are not valid UTF-8 read as Windows-1252.
class RegistryData {
public:
    [[nodiscard]] static RegistryData parse(const QByteArray &text);
    [[nodiscard]] QByteArray serialize() const;

    [[nodiscard]] const QList<RegistryKey> &keys() const { return keys_; }
    [[nodiscard]] const QStringList &problems() const { return problems_; }
    // The number of "[-KEY]" and "name"=- lines.
    [[nodiscard]] qsizetype deletions() const { return deletions_; }
    // By full path ("HKEY_CURRENT_USER\\..."), case-insensitively.
    [[nodiscard]] const RegistryKey *find(const QString &path) const;

    // Changes the lines of that one value, or adds a line for it (and the key's header
    // when the key has none that counts). Names and texts holding a line break, and
    // paths that cannot be written, are refused (false). Returns whether it is stored.
    bool setValue(const QString &path, const RegistryValue &value);
    // Adds "[path]" unless the key exists. Returns false for a path that cannot be written.
    bool createKey(const QString &path);
    // Whether a key path can stand in a "[...]" line as itself.
    [[nodiscard]] static bool validPath(const QString &path);

private:
    enum class Kind { Other, Signature, Key, BrokenKey, KeyDeletion, Value, ValueDeletion, Continuation };
    struct Line {
        QByteArray text;    // without its line end
        QByteArray eol;     // "\n", "\r\n" or "" for a last line without one
        Kind kind = Kind::Other;
        QString name;       // key path (Key, KeyDeletion) or value name (Value, ValueDeletion)
    };
    void insertLines(qsizetype at, const QList<QByteArray> &texts);
    void appendKeyBlock(const QString &path, const QList<QByteArray> &valueLines);

    QList<Line> lines_;
    QByteArray eol_ = "\n";
    QByteArray bom_;
    QList<RegistryKey> keys_;
    QHash<QString, qsizetype> keyIndex_;    // case-folded path -> keys_
    QStringList problems_;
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
    // Relative to the root, as given to OpenKey; empty when no key is open.
    [[nodiscard]] QString CurrentPath() const;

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
    void WriteInteger(const QString &name, int32_t value);

private:
    void write(const RegistryValue &value);

    QString relativePath_;
    std::optional<RegistryKey> key_;
};

} // namespace platform
