/*
 * Parses settings text into an index over its bytes and edits it by splicing those bytes, so that
 * comments and untouched lines survive a write. IniDocument::parse() records where headers and the
 * keys below them start, lookups go through hash tables, and the with...() methods return new file
 * content without changing the document. IniFile ties this to disk: reads share a parsed document
 * from a cache, while writes run an edit inside updateFileAtomically() on the content found under
 * the lock, then hand the written bytes to the cache.
 */
#include "files/inifile.h"

#include "files/atomicfile.h"
#include "files/configdir.h"
#include "core/exceptions.h"
#include "files/storedtext.h"

namespace platform {
namespace {

// Blanks at either end, or enclosing quotes, would be lost on reading: quote those values.
QByteArray encodeValue(const QString &value)
{
    const QByteArray raw = value.toUtf8();
    // A value that is itself "x" with quotes is stored as ""x"", and decodeValue() takes off one
    // pair only, so it comes back whole.
    const bool quoted = raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"');
    if (raw != raw.trimmed() || quoted)
        return '"' + raw + '"';
    return raw;
}

// `raw` without its blanks at either end.
QString decodeValue(QByteArrayView raw)
{
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"'))
        raw = raw.sliced(1, raw.size() - 2);
    return decodeStoredText(raw);
}

} // namespace

std::optional<int32_t> parseDecimalInt32(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // Checked after each digit, so the int64_t cannot overflow however long the text is. The
        // one extra above INT32_MAX lets -2147483648 through; +2147483648 passes here and is
        // refused by the range check below.
        if (magnitude > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN)
        return std::nullopt;
    return int32_t(result);
}

namespace {

constexpr uint32_t kNone = IdTable::kNone;

enum class LineKind { Other, Section, Key };

// What a line is, and the bytes of its name.
LineKind classify(QByteArrayView body, QByteArrayView &name)
{
    const QByteArrayView trimmed = trimmedBytes(body);
    if (trimmed.startsWith('[')) {
        // Text after the first ']' is ignored: "[a] b" is section a. A '[' line without ']' is
        // Other, even with an '=' in it.
        const qsizetype close = trimmed.indexOf(']');
        if (close <= 0)
            return LineKind::Other;
        name = trimmed.sliced(1, close - 1);
        return LineKind::Section;
    }
    if (trimmed.startsWith(';') || trimmed.startsWith('#'))
        return LineKind::Other;
    const qsizetype eq = trimmed.indexOf('=');
    if (eq <= 0)
        return LineKind::Other;
    name = trimmed.first(eq);
    // A name of blanks that only decoding shows (U+00A0 in Windows-1252) is no name.
    for (const char c : name) {
        if (uchar(c) >= 0x80)
            return foldedName(name).isEmpty() ? LineKind::Other : LineKind::Key;
    }
    return LineKind::Key;
}

// The bytes after the first '=' of a key line, blanks dropped.
QByteArrayView valueBytes(QByteArrayView body)
{
    return trimmedBytes(body.sliced(body.indexOf('=') + 1));
}

} // namespace

QByteArrayView IniDocument::nameBytes(const Entry &e) const
{
    // The index holds no names, only line starts, so the line is classified again; parse() indexes
    // nothing but headers and keys, so a name is found.
    QByteArrayView name;
    (void)classify(lineBody(e.start), name);
    return name;
}

uint32_t IniDocument::keyHash(uint32_t header, uint32_t nameHash)
{
    // The same key name under different headers gets different hashes: the multiplier is odd,
    // which keeps distinct ids distinct modulo 2^32. Adding 1 keeps header 0 from leaving the
    // name's hash as it is.
    return nameHash ^ ((header + 1) * 0x9E3779B1u);
}

IniDocument IniDocument::parse(const QByteArray &file)
{
    IniDocument doc(file);
    // Room for every line that may be a header or key, so that the index is never moved
    // while it grows (room never written to costs no memory).
    size_t candidates = 0;
    doc.forEachLine([&](const LineSpan &, QByteArrayView trimmed) {
        candidates += !trimmed.isEmpty() && !trimmed.startsWith(';') && !trimmed.startsWith('#');
    });
    doc.entries_.reserve(candidates);
    // First the lines in order with the hashes of their names, then the tables, looking
    // ahead: a table of a million names lies far outside the caches, and a slot fetched
    // while the lines before it are placed costs no wait.
    std::vector<uint32_t> hashes;
    hashes.reserve(candidates);
    uint32_t header = kNone;
    doc.forEachLine([&](const LineSpan &line, QByteArrayView trimmed) {
        QByteArrayView name;
        const LineKind kind = classify(trimmed, name);
        // Keys ahead of the first header belong to no section and are not indexed, so no lookup
        // finds them; their lines still survive edits.
        if (kind == LineKind::Other || (kind == LineKind::Key && header == kNone))
            return;
        if (kind == LineKind::Section)
            header = uint32_t(doc.entries_.size());
        doc.entries_.push_back(Entry{uint32_t(line.start), kind == LineKind::Section, 0, kind == LineKind::Key ? header : 0});
        hashes.push_back(kind == LineKind::Section ? hashName(name) : keyHash(header, hashName(name)));
    });
    constexpr size_t kAhead = 16;
    // Ids ascend in file order, so a header's first flag is settled before its keys are looked at.
    // With [a], x=1, [A], x=2 as ids 0 to 3, id 2 matches id 0 and is not first, so id 3 is
    // skipped and x reads as 1.
    for (uint32_t id = 0; id < doc.entries_.size(); ++id) {
        if (id + kAhead < doc.entries_.size())
            (doc.entries_[id + kAhead].section ? doc.sections_ : doc.keys_).prefetch(hashes[id + kAhead]);
        Entry &e = doc.entries_[id];
        // Only the first copy of a section and of a key in it is read, as the profile functions do.
        if (!e.section && !doc.entries_[e.owner].first)
            continue;
        QString folded;
        const auto equal = [&](uint32_t other) {
            if (folded.isNull())
                folded = foldedName(doc.nameBytes(e));
            return (e.section || doc.entries_[other].owner == e.owner)
                && nameEquals(doc.nameBytes(doc.entries_[other]), folded);
        };
        IdTable &table = e.section ? doc.sections_ : doc.keys_;
        // An entry that is not first stays out of the tables, so lookups cannot return it, but it
        // keeps its place in entries_ for sectionEnd() and withSection().
        e.first = table.find(hashes[id], equal) == kNone;
        if (e.first)
            table.insert(hashes[id], id);
    }
    return doc;
}

uint32_t IniDocument::findSection(const QString &section) const
{
    // Trimming and case folding must agree with what hashName() does to the stored bytes in
    // parse(), or the hashes differ and the section is missed.
    const QString folded = section.trimmed().toCaseFolded();
    return sections_.find(hashText(folded),
                          [&](uint32_t id) { return nameEquals(nameBytes(entries_[id]), folded); });
}

uint32_t IniDocument::findKey(const QString &section, const QString &ident) const
{
    const uint32_t s = findSection(section);
    if (s == kNone)
        return kNone;
    const QString folded = ident.trimmed().toCaseFolded();
    // keys_ holds only keys under first copies of sections. A key that stands solely in a repeated
    // section is not found, and withValue() adds it to the first copy.
    return keys_.find(keyHash(s, hashText(folded)), [&](uint32_t id) {
        return entries_[id].owner == s && nameEquals(nameBytes(entries_[id]), folded);
    });
}

// Returns the id just past the section's last key: that of the next header, whatever its name, or
// entries_.size(). A section without keys gives header + 1.
uint32_t IniDocument::sectionEnd(uint32_t header) const
{
    uint32_t i = header + 1;
    while (i < entries_.size() && !entries_[i].section)
        ++i;
    return i;
}

qsizetype IniDocument::entryEnd(uint32_t entry) const
{
    return lineAt(entries_[entry].start).end;
}

// std::nullopt means there is no such key; a key with nothing after its '=' gives an empty string,
// not the caller's default.
std::optional<QString> IniDocument::value(const QString &section, const QString &ident) const
{
    const uint32_t at = findKey(section, ident);
    if (at == kNone)
        return std::nullopt;
    return decodeValue(valueBytes(lineBody(entries_[at].start)));
}

std::optional<QByteArray> IniDocument::rawValue(const QString &section, const QString &ident) const
{
    const uint32_t at = findKey(section, ident);
    if (at == kNone)
        return std::nullopt;
    return valueBytes(lineBody(entries_[at].start)).toByteArray();
}

QStringList IniDocument::keys(const QString &section) const
{
    QStringList names;
    const uint32_t s = findSection(section);
    if (s == kNone)
        return names;
    const uint32_t end = sectionEnd(s);
    for (uint32_t i = s + 1; i < end; ++i) {
        if (entries_[i].first)
            names.append(decodeStoredText(nameBytes(entries_[i])).trimmed());
    }
    return names;
}

bool IniDocument::hasSection(const QString &section) const
{
    return findSection(section) != kNone;
}

QStringList IniDocument::sections() const
{
    QStringList names;
    names.reserve(qsizetype(sections_.size()));
    for (const Entry &e : entries_) {
        if (e.section && e.first)
            names.append(decodeStoredText(nameBytes(e)).trimmed());
    }
    return names;
}

QByteArray IniDocument::withNewSection(const QString &section, const QList<QByteArray> &keyLines) const
{
    QByteArray out = text_;
    // A last line without a line break would otherwise run into the new header.
    out += lineEndBefore(text_.size());
    if (lastLineHasText())
        out += eol_;
    out += '[' + section.trimmed().toUtf8() + ']' + eol_;
    for (const QByteArray &line : keyLines)
        out += line + eol_;
    return format_.encode(out);
}

std::optional<QByteArray> IniDocument::withValue(const QString &section, const QString &ident,
                                                 const QString &value) const
{
    const QByteArray line = ident.trimmed().toUtf8() + '=' + encodeValue(value);
    const uint32_t s = findSection(section);
    if (s == kNone)
        return withNewSection(section, {line});
    if (const uint32_t k = findKey(section, ident); k != kNone) {
        const QByteArrayView body = lineBody(entries_[k].start);
        if (decodeValue(valueBytes(body)) == value)
            return std::nullopt;    // its bytes stay, whatever encoding they are in
        // Keep the spelling already in the file; only the value changes.
        const qsizetype start = entries_[k].start;
        // Only the body is replaced, so the line keeps its own line break. Blanks around the '='
        // go: "Key = 1" set to 2 becomes "Key=2".
        return format_.encode(spliced(text_, start, start + body.size(),
                                      trimmedBytes(body.first(body.indexOf('='))).toByteArray() + '=' + encodeValue(value)));
    }
    // New keys go after the section's last key, ahead of comments meant for what follows.
    const qsizetype after = lineAt(entries_[sectionEnd(s) - 1].start).end;
    // In a section without keys, sectionEnd(s) - 1 is s itself, so the key lands right below the
    // header.
    return format_.encode(spliced(text_, after, after, lineEndBefore(after).toByteArray() + line + eol_));
}

// Groups the section's old lines by value, builds the new lines in `fresh` under the keys 0, 1, 2
// and so on, then copies the text with the old key lines left out. For an existing section an
// empty list keeps the header and drops its keys. The result may equal the old text; update() then
// writes nothing.
std::optional<QByteArray> IniDocument::withSection(const QString &section, const QStringList &values) const
{
    const uint32_t s = findSection(section);
    if (s == kNone) {
        QList<QByteArray> keyLines;
        keyLines.reserve(values.size());
        for (qsizetype i = 0; i < values.size(); ++i)
            keyLines.append(QByteArray::number(i) + '=' + encodeValue(values[i]));
        return withNewSection(section, keyLines);
    }
    const uint32_t end = sectionEnd(s);
    // The entries as they were read, by value in file order: a value stored before is
    // written with its old bytes (Windows-1252 stays Windows-1252). Lists of equal
    // values are chained through `next`, each value's list found by its hash.
    IdTable byValue;
    // firstOf and tailOf are indexed by group, next by entry id minus s. With 0=a, 1=b, 2=a at ids
    // s+1 to s+3, group 0 has firstOf s+1, next[1] = s+3 and tailOf s+3; group 1 holds s+2 alone.
    std::vector<uint32_t> firstOf, next(end - s, kNone), tailOf;
    const auto valueOf = [this](uint32_t entry) { return decodeValue(valueBytes(lineBody(entries_[entry].start))); };
    for (uint32_t i = s + 1; i < end; ++i) {
        if (!entries_[i].first)
            continue;
        const QString v = valueOf(i);
        const uint32_t group = byValue.find(hashText(v), [&](uint32_t g) { return valueOf(firstOf[g]) == v; });
        if (group == kNone) {
            byValue.insert(hashText(v), uint32_t(firstOf.size()));
            firstOf.push_back(i);
            tailOf.push_back(i);
        } else {
            next[tailOf[group] - s] = i;
            tailOf[group] = i;
        }
    }
    QByteArray fresh;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QByteArray key = QByteArray::number(i);
        // A used-up group holds kNone and must be passed over before valueOf(), which would index
        // entries_ with it.
        const uint32_t group = byValue.find(hashText(values[i]), [&](uint32_t g) {
            return firstOf[g] != kNone && valueOf(firstOf[g]) == values[i];
        });
        if (group != kNone && firstOf[group] != kNone) {
            const uint32_t was = firstOf[group];
            // Each old line serves once: if a is stored once and asked for twice, the first gets
            // the old bytes and the second is encoded anew.
            firstOf[group] = next[was - s];
            const LineSpan line = lineAt(entries_[was].start);
            const QByteArrayView stored = body(line);
            // The file's last line may lack a line break; without one the next key would join it.
            const QByteArrayView eol = line.hasEnd() ? QByteArrayView(text_).sliced(line.bodyEnd, line.end - line.bodyEnd)
                                                     : QByteArrayView(eol_);
            // Under an unchanged key the whole line is kept, spacing included; otherwise just the
            // value's bytes are, with their quotes and old encoding.
            if (decodeStoredText(nameBytes(entries_[was])).trimmed() == QLatin1StringView(key))
                fresh += stored;
            else
                fresh += key + '=' + valueBytes(stored).toByteArray();
            fresh += eol;
        } else {
            fresh += key + '=' + encodeValue(values[i]) + eol_;
        }
    }
    // The new keys stand where the first key stood, else after the header and the
    // comments that follow it. Keys of later copies of the section stay.
    qsizetype insertAt = 0;
    if (s + 1 < end) {
        insertAt = entries_[s + 1].start;
    } else {
        insertAt = entryEnd(s);
        while (insertAt < text_.size()) {
            const LineSpan line = lineAt(insertAt);
            QByteArrayView name;
            const QByteArrayView trimmed = trimmedBytes(body(line));
            if (trimmed.isEmpty() || classify(trimmed, name) == LineKind::Section)
                break;
            insertAt = line.end;
        }
    }
    QByteArray out;
    out.reserve(text_.size() + fresh.size());
    qsizetype copied = 0;
    // `copied` marks how far text_ has been dealt with. Moving it past a line without copying
    // drops that line, as the loop below does for each old key, repeated ones included, while
    // comments between keys are kept.
    const auto copyTo = [&](qsizetype upTo) {
        out.append(text_.constData() + copied, upTo - copied);
        copied = upTo;
    };
    const auto insertFresh = [&] {
        copyTo(insertAt);
        out += lineEndBefore(insertAt);
        out += fresh;
    };
    if (s + 1 == end)
        insertFresh();
    for (uint32_t i = s + 1; i < end; ++i) {
        const LineSpan line = lineAt(entries_[i].start);
        if (i == s + 1)
            insertFresh();
        copyTo(line.start);
        copied = line.end;
    }
    copyTo(text_.size());
    return format_.encode(out);
}

QString IniDocument::checkEntry(const QString &section, const QString &ident, const QString &value)
{
    const QString s = section.trimmed();
    if (s.isEmpty())
        return QStringLiteral("the section name is empty");
    if (hasLineBreak(s) || s.contains(u']'))
        return QStringLiteral("the section name '%1' contains a line break or ']'").arg(s.simplified());
    const QString k = ident.trimmed();
    if (k.isEmpty())
        return QStringLiteral("the key name is empty");
    // classify() would cut such a name at its first '=' or take the line for a header or a
    // comment.
    if (hasLineBreak(k) || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';') || k.startsWith(u'#'))
        return QStringLiteral("the key name '%1' cannot be stored").arg(k.simplified());
    // The rest of the value would become a line of its own. Blanks and quotes need no check, since
    // encodeValue() deals with them.
    if (hasLineBreak(value))
        return QStringLiteral("the value of '%1' contains a line break").arg(k);
    return {};
}

IniFile::IniFile(const QString &bareName)
    : path_(ConfigFilePath(bareName))
{
    if (path_.isEmpty())
        throw EIniFileException(QStringLiteral("Invalid settings file name '%1'").arg(bareName).toStdString());
}

namespace {

ParsedFileCache<IniDocument> &documents()
{
    // One cache serves every IniFile, keyed by path, so what one object writes can be read through
    // another without parsing the file twice.
    static ParsedFileCache<IniDocument> cache;
    return cache;
}

} // namespace

std::shared_ptr<const IniDocument> IniFile::load() const
{
    // An unreadable file reads as empty; its error comes with the first write.
    return documents().load(path_).document;
}

QString IniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue) const
{
    return load()->value(section, ident).value_or(defaultValue);
}

int32_t IniFile::ReadInteger(const QString &section, const QString &ident, int32_t defaultValue) const
{
    const std::optional<QString> text = load()->value(section, ident);
    if (!text)
        return defaultValue;
    // Text that is no number or out of range gives the default, just like a missing key.
    return parseDecimalInt32(*text).value_or(defaultValue);
}

QStringList IniFile::ReadSection(const QString &section) const
{
    return load()->keys(section);
}

void IniFile::update(const QString &reasonIfInvalid,
                     const std::function<std::optional<QByteArray>(const IniDocument &)> &edit)
{
    const auto fail = [this](const QString &reason) {
        throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(path_, reason).toStdString());
    };
    // Refused before the lock is taken, so an invalid name or value touches no file.
    if (!reasonIfInvalid.isEmpty())
        fail(reasonIfInvalid);
    std::optional<QByteArray> written;
    QString unwritable;
    const AtomicWriteResult result = updateFileAtomically(path_, [&](const QByteArray &current) {
        // The parse of the last read or write serves when the file is still what it was.
        const std::shared_ptr<const IniDocument> doc = documents().parsed(path_, current);
        std::optional<QByteArray> next = edit(*doc);
        // The edit runs first, so one that returns std::nullopt succeeds even on a document that
        // may not be written. The reason is carried out of the callback and thrown afterwards,
        // since std::nullopt alone counts as success.
        if (next && !doc->unwritable().isEmpty()) {
            unwritable = doc->unwritable();
            return std::optional<QByteArray>();
        }
        if (!next || *next == current)
            return std::optional<QByteArray>();   // already stored as it is
        written = next;
        return next;
    });
    if (!result)
        fail(result.error);
    if (!unwritable.isEmpty())
        fail(unwritable);
    // Without a stamp the cache keeps its older entry, which load() passes over once the file's
    // stamp differs. The same comparison covers another process writing between the rename and
    // this call.
    if (written && result.stamp)
        documents().store(path_, *result.stamp, *written);
}

void IniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    update(IniDocument::checkEntry(section, ident, value),
           [&](const IniDocument &doc) { return doc.withValue(section, ident, value); });
}

void IniFile::RewriteSection(const QString &section, const QStringList &values)
{
    QString invalid;
    // Stops at the first refusal; one value that cannot be stored keeps the whole list from being
    // written.
    for (qsizetype i = 0; i < values.size() && invalid.isEmpty(); ++i)
        invalid = IniDocument::checkEntry(section, QString::number(i), values[i]);
    update(invalid, [&](const IniDocument &doc) { return doc.withSection(section, values); });
}

} // namespace platform
