#include "files/registry.h"

#include "files/atomicfile.h"
#include "files/configdir.h"
#include "core/exceptions.h"
#include "files/storedtext.h"

#include <QByteArray>

namespace platform {
namespace {

const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");

QByteArray quote(const QString &text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Reads a quoted text at `pos` (on the opening quote); leaves `pos` after the closing one.
// Without `decode` the text is only checked, and comes back empty.
std::optional<QString> unquote(QByteArrayView line, qsizetype &pos, bool decode)
{
    QByteArray out;
    for (qsizetype i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return decode ? decodeStoredText(out) : QString();
        }
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"'))
            ++i;
        if (decode)
            out += line[i];
    }
    return std::nullopt;
}

std::optional<uint32_t> parseDword(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : digits) {
        const int d = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return std::nullopt;
        value = value << 4 | uint32_t(d);
    }
    return value;
}

enum Why : uint8_t {
    StrayCarriageReturn, NoSignature, UnreadableKeyLine, UnusableKeyPath, ValueOutsideKey, UnterminatedName,
    EqualsExpected, BrokenString, BrokenDword, UnknownType, UnreadableLine,
};

const char *whyText(uint8_t why)
{
    static const char *const texts[] = {
        "stray carriage return", "the file does not begin with REGEDIT4", "unreadable key line", "unusable key path",
        "value outside of a key", "unterminated value name", "'=' expected after the value name",
        "broken string data", "broken dword data", "unknown data type", "unreadable line",
    };
    return texts[why];
}

// "name"=data, @=data or "name"=-; the reason in `why` when the line cannot be read.
struct ParsedValue {
    RegistryValue value;
    bool deletion = false;
};

bool startsWithNoCase(QByteArrayView data, QByteArrayView prefix)
{
    return data.size() >= prefix.size() && data.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Without `decode` the line is only checked: names and texts stay empty.
std::optional<ParsedValue> parseValueLine(QByteArrayView line, Why &why, bool decode = true)
{
    ParsedValue parsed;
    RegistryValue &value = parsed.value;
    qsizetype pos = 0;
    if (line.startsWith('@')) {
        pos = 1;
    } else {
        const std::optional<QString> name = unquote(line, pos, decode);
        if (!name) {
            why = UnterminatedName;
            return std::nullopt;
        }
        value.name = *name;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=') {
        why = EqualsExpected;
        return std::nullopt;
    }
    const QByteArrayView data = trimmedBytes(line.sliced(pos + 1));
    if (data == "-") {
        parsed.deletion = true;
        return parsed;
    }
    if (data.startsWith('"')) {
        qsizetype end = 0;
        const std::optional<QString> text = unquote(data, end, decode);
        if (!text || end != data.size()) {
            why = BrokenString;
            return std::nullopt;
        }
        value.type = RegistryValue::Type::String;
        value.text = *text;
        return parsed;
    }
    if (startsWithNoCase(data, "dword:")) {
        const std::optional<uint32_t> dword = parseDword(data.sliced(6));
        if (!dword) {
            why = BrokenDword;
            return std::nullopt;
        }
        value.type = RegistryValue::Type::DWord;
        value.dword = *dword;
        return parsed;
    }
    if (startsWithNoCase(data, "hex")) {
        value.type = RegistryValue::Type::Other;
        value.text = decodeStoredText(data);   // checked or not: its run on over lines depends on it
        return parsed;
    }
    why = UnknownType;
    return std::nullopt;
}

QByteArray formatValueLine(const RegistryValue &value)
{
    QByteArray out = value.name.isEmpty() ? QByteArray("@") : quote(value.name);
    out += '=';
    switch (value.type) {
    case RegistryValue::Type::String:
        out += quote(value.text);
        break;
    case RegistryValue::Type::DWord:
        out += "dword:" + QByteArray::number(value.dword, 16).rightJustified(8, '0');
        break;
    case RegistryValue::Type::Other:
        out += value.text.toUtf8();
        break;
    }
    return out;
}

// A path relative to the root, without leading or trailing '\'; nullopt when unusable.
std::optional<QString> relativeKey(const QString &key)
{
    QString rel = key;
    if (rel.startsWith(u'\\'))
        rel.remove(0, 1);
    if (rel.endsWith(u'\\'))
        rel.chop(1);
    if (hasLineBreak(rel) || rel.contains(QStringLiteral("\\\\")) || rel.startsWith(u'\\'))
        return std::nullopt;
    return rel;
}

// hex data may go on over several lines, each but the last ending in '\': from the end of
// the value line, where the lines that `data` takes end, and how many more it would
// take than the text has. Leaves the whole data in `data`.
qsizetype continuedEnd(QByteArrayView text, qsizetype at, QString &data, qsizetype *missing)
{
    if (missing)
        *missing = 0;
    while (data.endsWith(u'\\')) {
        data.chop(1);
        if (at < text.size()) {
            const LineSpan line = lineAt(text, at);
            data += decodeStoredText(trimmedBytes(text.sliced(line.start, line.bodyEnd - line.start)));
            at = line.end;
        } else if (missing) {
            ++*missing;
        }
        data = data.trimmed();
    }
    return at;
}

constexpr uint32_t kNone = IdTable::kNone;

// Whether the bytes of a key line's path make a path that can be written as itself, and
// the hash of its fold; plain ASCII without decoding it.
bool usablePath(QByteArrayView bytes, uint32_t &hash)
{
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && uchar(c) < 0x80;
    if (!ascii) {
        const QString path = decodeStoredText(bytes).trimmed();
        hash = hashText(path.toCaseFolded());
        return RegistryData::validPath(path);
    }
    const QByteArrayView path = trimmedBytes(bytes);
    qsizetype depth = 1, part = 0;
    for (const char c : path) {
        if (c == '\\') {
            ++depth;
            part = 0;
        } else if (++part > 255) {
            return false;
        }
    }
    hash = hashName(path);
    return !path.isEmpty() && !path.startsWith('-') && depth <= 512;
}

} // namespace

QString RegistryFilePath()
{
    return ConfigFilePath(QStringLiteral("registry.reg"));
}

QByteArrayView RegistryData::headerPath(uint32_t entry) const
{
    const QByteArrayView line = trimmedBytes(entryBody(entry));
    const qsizetype from = line.startsWith("[-") ? 2 : 1;
    return line.sliced(from, line.size() - from - 1);
}

QString RegistryData::pathOf(uint32_t record) const
{
    return decodeStoredText(headerPath(records_[record].firstHeader)).trimmed();
}

uint32_t RegistryData::findRecord(const QString &folded) const
{
    return recordIndex_.find(hashText(folded),
                             [&](uint32_t r) { return nameEquals(headerPath(records_[r].firstHeader), folded); });
}

qsizetype RegistryData::valueEnd(uint32_t entry, qsizetype *missing) const
{
    Why why = UnreadableLine;
    const std::optional<ParsedValue> parsed = parseValueLine(trimmedBytes(entryBody(entry)), why);
    QString data = parsed && parsed->value.type == RegistryValue::Type::Other ? parsed->value.text : QString();
    return continuedEnd(text_, lineAt(entries_[entry].start).end, data, missing);
}

RegistryKey RegistryData::keyOf(uint32_t record) const
{
    const KeyRecord &r = records_[record];
    RegistryKey key{pathOf(record), {}};
    // As the import applies them: a value keeps its first spelling and takes its last data;
    // one deleted and set again goes to the end.
    QHash<QString, qsizetype> index;
    QList<std::optional<RegistryValue>> values;
    for (uint32_t e = r.head; e != kNone; e = entries_[e].link) {
        if (e + 1 <= r.cover)
            continue;   // deleted with the key later on
        Why why = UnreadableLine;
        std::optional<ParsedValue> parsed = parseValueLine(trimmedBytes(entryBody(e)), why);
        if (!parsed)
            continue;
        RegistryValue &value = parsed->value;
        const QString folded = value.name.toCaseFolded();
        const auto it = index.constFind(folded);
        if (parsed->deletion) {
            if (it != index.cend()) {
                values[*it].reset();
                index.erase(it);
            }
            continue;
        }
        if (value.type == RegistryValue::Type::Other)
            (void)continuedEnd(text_, lineAt(entries_[e].start).end, value.text, nullptr);
        if (it != index.cend()) {
            value.name = values[*it]->name;
            values[*it] = std::move(value);
        } else {
            index.insert(folded, values.size());
            values.append(std::move(value));
        }
    }
    for (std::optional<RegistryValue> &v : values) {
        if (v)
            key.values.append(std::move(*v));
    }
    return key;
}

QList<RegistryKey> RegistryData::keys() const
{
    QList<RegistryKey> all;
    all.reserve(keyCount());
    for (qsizetype i = 0; i < keyCount(); ++i)
        all.append(key(i));
    return all;
}

std::optional<RegistryKey> RegistryData::find(const QString &path) const
{
    const uint32_t r = findRecord(path.toCaseFolded());
    if (r == kNone || !records_[r].alive())
        return std::nullopt;
    return keyOf(r);
}

QStringList RegistryData::problems(qsizetype max) const
{
    QStringList out;
    for (const Problem &p : problems_) {
        if (max >= 0 && out.size() >= max)
            break;
        out.append(QStringLiteral("line %1: %2").arg(p.line).arg(QLatin1StringView(whyText(p.why))));
    }
    return out;
}

RegistryData RegistryData::parse(const QByteArray &file)
{
    RegistryData data(file);
    const QByteArrayView text = data.text_;

    // Room for every line that may matter, so that the index is never moved while it
    // grows (room never written to costs no memory).
    size_t keyLines = 0, lines = 0;
    data.forEachLine([&](const LineSpan &, QByteArrayView line) {
        keyLines += line.startsWith('[');
        lines += !line.isEmpty() && !line.startsWith(';');
    });
    data.entries_.reserve(lines);
    data.records_.reserve(keyLines);
    std::vector<std::pair<uint32_t, uint32_t>> headers;     // key lines and the hashes of their paths
    headers.reserve(keyLines);

    // The last deletion of each path; which keys it reaches is settled once all are known.
    IdTable deletionIndex;
    std::vector<uint32_t> lastDeletion;
    uint32_t current = kNone;
    bool sawHeader = false;
    uint32_t lineNumber = 0;
    for (qsizetype at = 0; at < text.size();) {
        const LineSpan span = data.lineAt(at);
        at = span.end;
        ++lineNumber;
        const QByteArrayView line = trimmedBytes(data.body(span));
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        const auto problem = [&data, lineNumber](Why why) { data.problems_.push_back(Problem{lineNumber, why}); };
        const auto entry = [&data, &span](Kind kind, uint32_t link) {
            data.entries_.push_back(Entry{uint32_t(span.start), uint32_t(kind), link});
            return uint32_t(data.entries_.size() - 1);
        };
        if (line.contains('\r')) {
            problem(StrayCarriageReturn);
            continue;
        }
        if (!sawHeader) {
            sawHeader = true;
            if (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00") {
                entry(Kind::Signature, kNone);
                continue;
            }
            problem(NoSignature);
        }
        if (line.startsWith('[')) {
            current = kNone;
            if (!line.endsWith(']') || line.size() < 3) {
                entry(Kind::BrokenKey, kNone);
                problem(UnreadableKeyLine);
                continue;
            }
            const bool deletion = line[1] == '-';
            const QByteArrayView pathBytes = line.sliced(deletion ? 2 : 1, line.size() - (deletion ? 3 : 2));
            uint32_t hash = 0;
            if (!usablePath(pathBytes, hash)) {
                entry(Kind::BrokenKey, kNone);
                problem(UnusableKeyPath);
                continue;
            }
            QString folded;     // made only when two paths hash alike
            const auto samePath = [&](uint32_t other) {
                if (folded.isNull())
                    folded = foldedName(pathBytes);
                return nameEquals(data.headerPath(other), folded);
            };
            if (deletion) {
                const uint32_t id = entry(Kind::KeyDeletion, kNone);
                ++data.deletions_;
                const uint32_t d = deletionIndex.find(hash, [&](uint32_t other) { return samePath(lastDeletion[other]); });
                if (d == kNone) {
                    deletionIndex.insert(hash, uint32_t(lastDeletion.size()));
                    lastDeletion.push_back(id);
                } else {
                    lastDeletion[d] = id;
                }
                continue;
            }
            // Merged with the same key's other blocks below, once all headers are known.
            current = entry(Kind::Key, kNone);
            headers.push_back({current, hash});
            continue;
        }
        if (line.startsWith('"') || line.startsWith('@')) {
            if (current == kNone) {
                problem(ValueOutsideKey);
                continue;
            }
            Why why = UnreadableLine;
            std::optional<ParsedValue> parsed = parseValueLine(line, why, false);
            if (!parsed) {
                problem(why);
                continue;
            }
            if (parsed->deletion)
                ++data.deletions_;
            entry(parsed->deletion ? Kind::ValueDeletion : Kind::Value, current);   // its header, for now
            if (parsed->value.type == RegistryValue::Type::Other && !parsed->deletion) {
                // The lines the data runs on over count, for the line numbers of problems below.
                const qsizetype from = at;
                at = continuedEnd(text, at, parsed->value.text, nullptr);
                lineNumber += uint32_t(text.sliced(from, at - from).count('\n') + (at > from && text[at - 1] != '\n'));
            }
            continue;
        }
        problem(UnreadableLine);
    }

    // One record for each key, looking ahead: a table of a million paths lies far outside
    // the caches, and a slot fetched while the keys before it are placed costs no wait.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < headers.size(); ++k) {
        if (k + kAhead < headers.size())
            data.recordIndex_.prefetch(headers[k + kAhead].second);
        const uint32_t id = headers[k].first;
        const uint32_t hash = headers[k].second;
        QString folded;
        const auto samePath = [&](uint32_t other) {
            if (folded.isNull())
                folded = foldedName(data.headerPath(id));
            return nameEquals(data.headerPath(data.records_[other].firstHeader), folded);
        };
        uint32_t r = data.recordIndex_.find(hash, samePath);
        if (r == kNone) {
            r = uint32_t(data.records_.size());
            data.records_.push_back(KeyRecord{id, id, kNone, 0});
            data.recordIndex_.insert(hash, r);
        }
        data.records_[r].lastHeader = id;
        data.entries_[id].link = r;
    }
    // Each key's value lines chained in file order.
    std::vector<uint32_t> tails(data.records_.size(), kNone);
    for (uint32_t e = 0; e < data.entries_.size(); ++e) {
        Entry &entry = data.entries_[e];
        if (entry.what() != Kind::Value && entry.what() != Kind::ValueDeletion)
            continue;
        const uint32_t r = data.entries_[entry.link].link;
        entry.link = kNone;
        (tails[r] == kNone ? data.records_[r].head : data.entries_[tails[r]].link) = e;
        tails[r] = e;
    }

    // "[-KEY]" reaches KEY and the keys below it: each key looks its path and the paths
    // above it up among the deleted ones, one step per character of its path.
    if (!lastDeletion.empty()) {
        for (uint32_t r = 0; r < data.records_.size(); ++r) {
            const QString folded = data.pathOf(r).toCaseFolded();
            TextHash h;
            for (qsizetype i = 0; i <= folded.size(); ++i) {
                if (i == folded.size() || folded[i] == u'\\') {
                    const QStringView prefix = QStringView(folded).first(i);
                    const uint32_t d = deletionIndex.find(h.value(), [&](uint32_t other) {
                        return nameEquals(data.headerPath(lastDeletion[other]), prefix);
                    });
                    if (d != kNone)
                        data.records_[r].cover = std::max(data.records_[r].cover, lastDeletion[d] + 1);
                }
                if (i < folded.size())
                    h.add(folded[i].unicode());
            }
        }
    }
    for (uint32_t r = 0; r < data.records_.size() && data.allAlive_; ++r)
        data.allAlive_ = data.records_[r].alive();
    for (uint32_t r = 0; r < data.records_.size() && !data.allAlive_; ++r) {
        if (data.records_[r].alive())
            data.live_.push_back(r);
    }
    return data;
}

bool RegistryData::validPath(const QString &path)
{
    // "[-path]" would delete the key on import; a line break would start lines of its own.
    if (path.isEmpty() || path.startsWith(u'-') || hasLineBreak(path) || path != path.trimmed())
        return false;
    // The limits of the registry the pages were written for: 512 levels of 255 characters.
    qsizetype depth = 0;
    for (const QStringView part : QStringView(path).split(u'\\')) {
        if (++depth > 512 || part.size() > 255)
            return false;
    }
    return true;
}

std::optional<QByteArray> RegistryData::withLines(qsizetype at, const QList<QByteArray> &lines) const
{
    QByteArray insert = lineEndBefore(at).toByteArray();
    // hex data that ends in '\' at the end of the text takes the next line as its own,
    // and after it as many more as the reading would: give it that many blank ones.
    if (at == text_.size() && !entries_.empty() && entries_.back().what() == Kind::Value) {
        qsizetype missing = 0;
        if (valueEnd(uint32_t(entries_.size() - 1), &missing) == text_.size())
            insert += eol_.repeated(missing);
    }
    for (const QByteArray &line : lines)
        insert += line + eol_;
    return changed(spliced(text_, at, at, insert));
}

std::optional<QByteArray> RegistryData::changed(const QByteArray &text) const
{
    if (!unwritable().isEmpty())
        return std::nullopt;
    return format_.encode(text);
}

std::optional<QByteArray> RegistryData::withKeyBlock(const QString &path, const QList<QByteArray> &valueLines) const
{
    QList<QByteArray> lines;
    if (text_.isEmpty()) {
        lines << (format_.encoding() == StoredFormat::Encoding::EightBit ? QByteArray("REGEDIT4")
                                                                         : QByteArray("Windows Registry Editor Version 5.00"));
    }
    if (!lines.isEmpty() || lastLineHasText())
        lines << QByteArray();
    lines << '[' + path.toUtf8() + ']';
    lines << valueLines;
    return withLines(text_.size(), lines);
}

std::optional<QByteArray> RegistryData::withKey(const QString &path) const
{
    if (!validPath(path))
        return std::nullopt;
    const uint32_t r = findRecord(path.toCaseFolded());
    if (r != kNone && records_[r].alive())
        return serialize();
    return withKeyBlock(path, {});
}

std::optional<QByteArray> RegistryData::withValue(const QString &path, const RegistryValue &value) const
{
    if (!validPath(path) || hasLineBreak(value.name)
        || (value.type != RegistryValue::Type::DWord && hasLineBreak(value.text)))
        return std::nullopt;
    const uint32_t r = findRecord(path.toCaseFolded());
    if (r == kNone || !records_[r].alive())
        return withKeyBlock(path, {formatValueLine(value)});
    const KeyRecord &key = records_[r];
    // The line that decides the value on import is the last one about it since the key
    // was last deleted: a value line, or its deletion.
    const QString name = value.name.toCaseFolded();
    uint32_t last = kNone;
    std::optional<RegistryValue> stored;
    for (uint32_t e = key.head; e != kNone; e = entries_[e].link) {
        if (e + 1 <= key.cover)
            continue;
        Why why = UnreadableLine;
        std::optional<ParsedValue> parsed = parseValueLine(trimmedBytes(entryBody(e)), why);
        if (!parsed || parsed->value.name.toCaseFolded() != name)
            continue;
        last = parsed->deletion ? kNone : e;
        stored = parsed->deletion ? std::nullopt : std::optional(parsed->value);
    }
    if (last != kNone) {
        RegistryValue &was = *stored;
        const qsizetype end = valueEnd(last);
        if (was.type == RegistryValue::Type::Other)
            (void)continuedEnd(text_, lineAt(entries_[last].start).end, was.text, nullptr);
        if (was.type == value.type && (value.type == RegistryValue::Type::DWord ? was.dword == value.dword
                                                                                : was.text == value.text))
            return serialize();     // already stored: its bytes stay
        // Only this value's lines change; the spelling of its name and the last line end stay.
        RegistryValue written = value;
        written.name = was.name;
        const LineSpan lastLine = lineAt(end > 0 ? lastLineStart(QByteArrayView(text_).first(end)) : 0);
        const qsizetype start = entries_[last].start;
        return changed(spliced(text_, start, lastLine.bodyEnd, formatValueLine(written)));
    }
    // At the end of the key's last block, ahead of comments meant for what follows.
    qsizetype at = lineAt(entries_[key.lastHeader].start).end;
    for (uint32_t e = key.lastHeader + 1; e < entries_.size(); ++e) {
        const Kind kind = entries_[e].what();
        if (kind == Kind::Key || kind == Kind::KeyDeletion || kind == Kind::BrokenKey)
            break;
        if (kind == Kind::Value)
            at = valueEnd(e);
        else if (kind == Kind::ValueDeletion)
            at = lineAt(entries_[e].start).end;
    }
    return withLines(at, {formatValueLine(value)});
}

Registry::Registry() = default;
Registry::~Registry() = default;

namespace {

ParsedFileCache<RegistryData> &registryFiles()
{
    static ParsedFileCache<RegistryData> cache;
    return cache;
}

// Writes what `edit` gives for the file as it is under the lock, and remembers it;
// false when the edit is refused or the file cannot be written.
bool updateRegistry(const std::function<std::optional<QByteArray>(const RegistryData &)> &edit)
{
    const QString path = RegistryFilePath();
    bool refused = false;
    std::optional<QByteArray> written;
    const AtomicWriteResult result = updateFileAtomically(path, [&](const QByteArray &current) {
        // The parse of the last read or write serves when the file is still what it was.
        const std::shared_ptr<const RegistryData> doc = registryFiles().parsed(path, current);
        std::optional<QByteArray> next = edit(*doc);
        refused = !next;
        if (refused || *next == current)
            return std::optional<QByteArray>();
        written = next;
        return next;
    });
    if (written && result.stamp)
        registryFiles().store(path, *result.stamp, *written);
    return result && !refused;
}

} // namespace

bool Registry::OpenKey(const QString &key, bool canCreate)
{
    CloseKey();
    const std::optional<QString> rel = relativeKey(key);
    if (!rel)
        return false;
    const QString full = rel->isEmpty() ? kRoot : kRoot + u'\\' + *rel;
    const auto loaded = registryFiles().load(RegistryFilePath());
    if (loaded.state == FileSnapshot::State::Unreadable)
        return false;
    key_ = loaded.document->find(full);
    if (!key_) {
        // A created key exists in the file at once, as on the platform the pages come from.
        if (!canCreate || !updateRegistry([&](const RegistryData &doc) { return doc.withKey(full); }))
            return false;
        key_ = RegistryKey{full, {}};
    }
    return true;
}

void Registry::CloseKey()
{
    key_.reset();
}

bool Registry::ValueExists(const QString &name) const
{
    if (!key_)
        return false;
    for (const RegistryValue &value : key_->values) {
        if (value.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

const RegistryValue &findValue(const std::optional<RegistryKey> &key, const QString &name,
                               RegistryValue::Type type)
{
    if (key) {
        for (const RegistryValue &value : key->values) {
            if (value.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (value.type != type)
                throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString());
            return value;
        }
    }
    throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name).toStdString());
}

} // namespace

int32_t Registry::ReadInteger(const QString &name) const
{
    return int32_t(findValue(key_, name, RegistryValue::Type::DWord).dword);
}

QString Registry::ReadString(const QString &name) const
{
    return findValue(key_, name, RegistryValue::Type::String).text;
}

void Registry::write(const RegistryValue &value)
{
    const auto fail = [&value] {
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(value.name).toStdString());
    };
    // A line break would let the text start lines of its own in the file.
    if (!key_ || hasLineBreak(value.name) || hasLineBreak(value.text))
        fail();
    if (!updateRegistry([&](const RegistryData &doc) { return doc.withValue(key_->path, value); }))
        fail();
    // The key as this access sees it now, without parsing the file again; a value
    // keeps the spelling of its name, as in the file.
    for (RegistryValue &stored : key_->values) {
        if (stored.name.compare(value.name, Qt::CaseInsensitive) == 0) {
            const QString name = stored.name;
            stored = value;
            stored.name = name;
            return;
        }
    }
    key_->values.append(value);
}

void Registry::WriteString(const QString &name, const QString &value)
{
    RegistryValue v;
    v.name = name;
    v.type = RegistryValue::Type::String;
    v.text = value;
    write(v);
}

} // namespace platform
