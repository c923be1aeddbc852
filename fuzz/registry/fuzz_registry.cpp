// Parses any bytes as a registry file; what it writes back must read back the same.
#include "platform/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using platform::RegistryData;
using platform::RegistryValue;

namespace {

void fail(int line)
{
    std::fprintf(stderr, "check failed on line %d\n", line);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(__LINE__))

bool same(const RegistryData &a, const RegistryData &b)
{
    if (a.keys.size() != b.keys.size())
        return false;
    for (qsizetype i = 0; i < a.keys.size(); ++i) {
        const auto &x = a.keys[i];
        const auto &y = b.keys[i];
        if (x.path != y.path || x.values.size() != y.values.size())
            return false;
        for (qsizetype j = 0; j < x.values.size(); ++j) {
            const RegistryValue &v = x.values[j];
            const RegistryValue &w = y.values[j];
            if (v.name != w.name || v.type != w.type || v.text != w.text || v.dword != w.dword)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    RegistryData first = RegistryData::parse(input);
    for (const platform::RegistryKey &key : first.keys)
        check(first.find(key.path.toCaseFolded()) != nullptr);

    // The rewrite a value write makes: one more value in a key, new or existing.
    const QString path = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit");
    if (!first.find(path))
        first.keys.append(platform::RegistryKey{path, {}});
    QList<RegistryValue> &values = first.find(path)->values;
    values.removeIf([](const RegistryValue &v) { return v.name.compare(u"lastkey", Qt::CaseInsensitive) == 0; });
    values.append(RegistryValue{QStringLiteral("LastKey"), RegistryValue::Type::String,
                                QString::fromUtf8(input.left(64)).remove(u'\n').remove(u'\r'), 0});

    const QByteArray text = first.serialize();
    const RegistryData second = RegistryData::parse(text);
    check(second.problems.isEmpty());
    check(second.serialize() == text);
    // Invalid UTF-8 in the input becomes U+FFFD once; from then on the data is stable.
    const RegistryData third = RegistryData::parse(second.serialize());
    check(same(second, third));
    return 0;
}
