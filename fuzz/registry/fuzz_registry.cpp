// Parses any bytes as a registry file and writes a value as the Registry lookup does:
// the file must come back byte for byte (invalid UTF-8 included), the write may
// change only the lines of its own value, and every other value must read the same.
#include "lines.h"
#include "files/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using platform::RegistryData;
using platform::RegistryKey;
using platform::RegistryValue;

namespace {

void fail(int line)
{
    std::fprintf(stderr, "check failed on line %d\n", line);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(__LINE__))

const QString kRegedit = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit");

bool sameValue(const RegistryValue &v, const RegistryValue &w)
{
    return v.name == w.name && v.type == w.type && v.text == w.text && v.dword == w.dword;
}

// The view, leaving out the value that was written.
QList<RegistryKey> viewWithout(const RegistryData &data, const QString &path, const QString &name)
{
    QList<RegistryKey> keys = data.keys();
    for (RegistryKey &key : keys) {
        if (key.path.compare(path, Qt::CaseInsensitive) == 0)
            key.values.removeIf([&](const RegistryValue &v) { return v.name.compare(name, Qt::CaseInsensitive) == 0; });
    }
    keys.removeIf([&](const RegistryKey &k) { return k.values.isEmpty() && k.path.compare(path, Qt::CaseInsensitive) == 0; });
    return keys;
}

bool sameView(const QList<RegistryKey> &a, const QList<RegistryKey> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].values.size() != b[i].values.size())
            return false;
        for (qsizetype j = 0; j < a[i].values.size(); ++j) {
            if (!sameValue(a[i].values[j], b[i].values[j]))
                return false;
        }
    }
    return true;
}

// Only lines that name the written value, and the continuation lines after them, may go.
bool keepsEveryOtherLine(const QByteArray &before, const QByteArray &after)
{
    bool continued = false;
    return fuzzlines::keepsLines(fuzzlines::eightBit(before), fuzzlines::eightBit(after), [&continued](const QByteArray &line) {
        const bool mayGo = continued || line.toLower().contains("lastkey")
                        || QString::fromUtf8(line).toCaseFolded().contains(u"lastkey");
        continued = mayGo && line.trimmed().endsWith('\\');
        return mayGo;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const RegistryData first = RegistryData::parse(input);
    check(first.serialize() == input);
    const QList<RegistryKey> keys = first.keys();
    check(keys.size() == first.keyCount());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        check(first.keyPath(i) == keys[i].path);
        const std::optional<RegistryKey> found = first.find(keys[i].path.toCaseFolded());
        check(found && found->path == keys[i].path && found->values.size() == keys[i].values.size());
    }
    if (!first.unwritable().isEmpty())
        return 0;   // broken UTF-16: the writers refuse every change (see updateRegistry)

    // The write the Registry lookup makes, with text taken from the input.
    const RegistryValue lastKey{QStringLiteral("LastKey"), RegistryValue::Type::String,
                                QString::fromUtf8(input.left(64)).remove(u'\n').remove(u'\r'), 0};
    const std::optional<QByteArray> edited = first.withValue(kRegedit, lastKey);
    check(edited.has_value());
    const QByteArray text = *edited;
    check(keepsEveryOtherLine(input, text));

    const RegistryData second = RegistryData::parse(text);
    check(second.serialize() == text);
    const std::optional<RegistryKey> regedit = second.find(kRegedit);
    check(regedit.has_value());
    bool found = false;
    for (const RegistryValue &v : regedit->values)
        found = found || (v.name.compare(u"lastkey", Qt::CaseInsensitive) == 0 && v.text == lastKey.text
                          && v.type == RegistryValue::Type::String);
    check(found);
    check(sameView(viewWithout(first, kRegedit, lastKey.name), viewWithout(second, kRegedit, lastKey.name)));

    // Writing it again, or creating a key that exists, changes nothing.
    check(second.withValue(kRegedit, lastKey) == text);
    check(second.withKey(kRegedit) == text);
    return 0;
}
