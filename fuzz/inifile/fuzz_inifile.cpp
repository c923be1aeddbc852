// Parses any bytes as a settings file, then rewrites it as the program does, and
// checks that what was not touched is kept byte for byte (invalid UTF-8 included)
// and that what was written reads back.
#include "lines.h"
#include "files/inifile.h"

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

// The writes may change and move key lines only.
bool keepsEveryOtherLine(const QByteArray &before, const QByteArray &after)
{
    return fuzzlines::keepsLines(fuzzlines::eightBit(before), fuzzlines::eightBit(after), [](const QByteArray &line) {
        const QByteArray trimmed = line.trimmed();
        return trimmed.indexOf('=') > 0 && !trimmed.startsWith('[') && !trimmed.startsWith(';')
            && !trimmed.startsWith('#');
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    IniDocument doc = IniDocument::parse(input);
    check(doc.serialize() == input);
    if (!doc.unwritable().isEmpty()) {
        // Broken UTF-16: no edit comes out as anything but the file as it is.
        const std::optional<QByteArray> edited = doc.withSection(QStringLiteral("PINGFavoriten"), {QStringLiteral("x")});
        check(!edited || *edited == input);
        return 0;
    }
    const auto apply = [](IniDocument &d, const std::optional<QByteArray> &text) {
        if (text) {
            d = IniDocument::parse(*text);
            check(d.serialize() == *text);
        }
    };

    // The last line of the input also serves as the written value and a key name.
    const qsizetype cut = input.lastIndexOf('\n');
    const QString tail = QString::fromUtf8(input.mid(cut + 1));
    const QStringList touched{QStringLiteral("PING"), QStringLiteral("PINGFavoriten"), QStringLiteral("TABSHEET")};
    const Snapshot before = snapshot(doc, touched);

    // A pick rewrites the favourites from the texts they were read as, plus one new:
    // every old entry must come back with its own bytes.
    const QString favourites = QStringLiteral("PINGFavoriten");
    QStringList list;
    QList<QByteArray> oldBytes;
    for (const QString &key : doc.keys(favourites)) {
        list << doc.value(favourites, key).value_or(QString());
        oldBytes << doc.rawValue(favourites, key).value_or(QByteArray());
    }
    const bool tailFits = IniDocument::checkEntry(favourites, QStringLiteral("0"), tail).isEmpty();
    if (tailFits)
        list.prepend(tail);
    apply(doc, doc.withSection(favourites, list));
    QList<QByteArray> newBytes;
    for (qsizetype i = 0; i < list.size(); ++i) {
        check(doc.value(favourites, QString::number(i)) == list[i]);
        newBytes << doc.rawValue(favourites, QString::number(i)).value_or(QByteArray());
    }
    check(doc.keys(favourites).size() == list.size());
    for (const QByteArray &bytes : oldBytes) {
        const qsizetype at = newBytes.indexOf(bytes);
        check(at >= 0);
        newBytes.remove(at);
    }

    const struct { QString section, key, value; } writes[] = {
        {QStringLiteral("PING"), QStringLiteral("Value"), tail},
        {QStringLiteral("PING"), tail, QStringLiteral("x")},
        {QStringLiteral("TABSHEET"), QStringLiteral("AKTIV"), QStringLiteral("TabSheetPing")},
    };
    for (const auto &w : writes) {
        if (!IniDocument::checkEntry(w.section, w.key, w.value).isEmpty())
            continue;
        const std::optional<QByteArray> text = doc.withValue(w.section, w.key, w.value);
        check(text.has_value() != (doc.value(w.section, w.key) == w.value));
        apply(doc, text);
        check(doc.value(w.section, w.key) == w.value);
    }

    const QByteArray written = doc.serialize();
    check(written.left(2) == input.left(2) || !input.startsWith("\xFF\xFE") && !input.startsWith("\xFE\xFF"));
    check(keepsEveryOtherLine(input, written));
    const IniDocument again = IniDocument::parse(written);
    check(again.serialize() == written);
    check(snapshot(again, touched) == before);
    for (const auto &w : writes) {
        if (IniDocument::checkEntry(w.section, w.key, w.value).isEmpty())
            check(again.value(w.section, w.key).has_value());
    }
    check(again.value(QStringLiteral("TABSHEET"), QStringLiteral("aktiv")) == QStringLiteral("TabSheetPing"));

    IniDocument emptied = again;
    apply(emptied, emptied.withSection(favourites, {}));
    check(emptied.keys(QStringLiteral("pingfavoriten")).isEmpty());
    check(snapshot(emptied, touched) == before);
    return 0;
}
