#pragma once
// HKEY_CURRENT_USER as a file: REGEDIT4 text in ConfigDir()/registry.reg.
// Key paths compare case-insensitively; values are typed (dword or string).
// One Registry object serves one access, as TRegistry does.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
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

// The parsed file: keys in file order. Lines that cannot be read are skipped and
// listed in `problems` ("line N: why"). A key that appears twice is merged and a value
// that appears twice keeps its last data, as importing the file would.
// Names and texts holding a line break cannot be written and are left out of serialize().
struct RegistryData {
    QList<RegistryKey> keys;
    QStringList problems;
    [[nodiscard]] static RegistryData parse(const QByteArray &text);
    [[nodiscard]] QByteArray serialize() const;
    RegistryKey *find(const QString &path);
    const RegistryKey *find(const QString &path) const;
};

class Registry {
public:
    Registry();             // RootKey is HKEY_CURRENT_USER
    ~Registry();
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // key is relative to the root ("SOFTWARE\\Morvane\\Lintaro"); a leading '\\' is allowed.
    // With canCreate a missing key is made; it reaches the file with its first value.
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
