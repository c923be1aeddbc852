// Parses any bytes as a settings file, then rewrites it as the program does, and
// checks that what was not touched is kept and that what was written reads back.
#include "platform/inifile.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using platform::IniDocument;

namespace {

void fail(int line)
{
    std::fprintf(stderr, "check failed on line %d\n", line);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(__LINE__))

struct Snapshot {
    QStringList sections;
    QList<QStringList> keys;
    QList<QStringList> values;
};

Snapshot snapshot(const IniDocument &doc, const QStringList &skip)
{
    Snapshot s;
    for (const QString &section : doc.sections()) {
        if (skip.contains(section, Qt::CaseInsensitive))
            continue;
        s.sections.append(section);
        s.keys.append(doc.keys(section));
        QStringList values;
        for (const QString &key : s.keys.last())
            values.append(doc.value(section, key).value_or(QStringLiteral("<none>")));
        s.values.append(values);
    }
    return s;
}

bool operator==(const Snapshot &a, const Snapshot &b)
{
    return a.sections == b.sections && a.keys == b.keys && a.values == b.values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    IniDocument doc = IniDocument::parse(input);
    check(doc.serialize() == input);

    // The last line of the input also serves as the written value and a key name.
    const qsizetype cut = input.lastIndexOf('\n');
    const QString tail = QString::fromUtf8(input.mid(cut + 1));
    const QStringList touched{QStringLiteral("PING"), QStringLiteral("PINGFavoriten"), QStringLiteral("TABSHEET")};
    const Snapshot before = snapshot(doc, touched);

    doc.eraseSection(QStringLiteral("PINGFavoriten"));
    check(!doc.hasSection(QStringLiteral("pingfavoriten")));
    const struct { QString section, key, value; } writes[] = {
        {QStringLiteral("PINGFavoriten"), QStringLiteral("0"), tail},
        {QStringLiteral("PING"), QStringLiteral("Value"), tail},
        {QStringLiteral("PING"), tail, QStringLiteral("x")},
        {QStringLiteral("TABSHEET"), QStringLiteral("AKTIV"), QStringLiteral("TabSheetPing")},
    };
    for (const auto &w : writes) {
        if (!IniDocument::checkEntry(w.section, w.key, w.value).isEmpty())
            continue;
        doc.setValue(w.section, w.key, w.value);
        check(doc.value(w.section, w.key) == w.value);
    }

    const IniDocument again = IniDocument::parse(doc.serialize());
    check(again.serialize() == doc.serialize());
    check(snapshot(again, touched) == before);
    for (const auto &w : writes) {
        if (IniDocument::checkEntry(w.section, w.key, w.value).isEmpty())
            check(again.value(w.section, w.key).has_value());
    }
    check(again.value(QStringLiteral("TABSHEET"), QStringLiteral("aktiv")) == QStringLiteral("TabSheetPing"));
    return 0;
}
