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
    enum class Type { String, DWord };
    QString name;           // empty = the key's default value
    Type type = Type::String;
    QString text;           // for String
    uint32_t dword = 0;     // for DWord
};

struct RegistryKey {
    QString path;           // e.g. "HKEY_CURRENT_USER\\Software\\Morvane\\Lintaro"
    QList<RegistryValue> values;
};

// The parsed file: keys in file order. Lines that cannot be read are skipped.
struct RegistryData {
    QList<RegistryKey> keys;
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
    [[nodiscard]] QString CurrentPath() const;

    [[nodiscard]] bool ValueExists(const QString &name) const;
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
    std::optional<RegistryKey> key_;
};

} // namespace platform
