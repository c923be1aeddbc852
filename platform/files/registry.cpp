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
std::optional<QString> unquote(const QByteArray &line, qsizetype &pos)
{
    QByteArray out;
    for (qsizetype i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return decodeStoredText(out);
        }
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"'))
            ++i;
        out += line[i];
    }
    return std::nullopt;
}

std::optional<uint32_t> parseDword(const QByteArray &digits)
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

// "name"=data, @=data or "name"=-; the reason in `why` when the line cannot be read.
struct ParsedValue {
    RegistryValue value;
    bool deletion = false;
};

std::optional<ParsedValue> parseValueLine(const QByteArray &line, QString &why)
{
    ParsedValue parsed;
    RegistryValue &value = parsed.value;
    qsizetype pos = 0;
    if (line.startsWith('@')) {
        pos = 1;
    } else {
        const std::optional<QString> name = unquote(line, pos);
        if (!name) {
            why = QStringLiteral("unterminated value name");
            return std::nullopt;
        }
        value.name = *name;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=') {
        why = QStringLiteral("'=' expected after the value name");
        return std::nullopt;
    }
    const QByteArray data = line.mid(pos + 1).trimmed();
    if (data == "-") {
        parsed.deletion = true;
        return parsed;
    }
    if (data.startsWith('"')) {
        qsizetype end = 0;
        const std::optional<QString> text = unquote(data, end);
        if (!text || end != data.size()) {
            why = QStringLiteral("broken string data");
            return std::nullopt;
        }
        value.type = RegistryValue::Type::String;
        value.text = *text;
        return parsed;
    }
    if (data.toLower().startsWith("dword:")) {
        const std::optional<uint32_t> dword = parseDword(data.mid(6));
        if (!dword) {
            why = QStringLiteral("broken dword data");
            return std::nullopt;
        }
        value.type = RegistryValue::Type::DWord;
        value.dword = *dword;
        return parsed;
    }
    if (data.toLower().startsWith("hex")) {
        value.type = RegistryValue::Type::Other;
        value.text = decodeStoredText(data);
        return parsed;
    }
    why = QStringLiteral("unknown data type");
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

// The view that importing the file builds, with deletions, in linear time: a key is
// found by a hash of its path, and "[-KEY]" reaches the keys below KEY through the
// list each ancestor keeps of them (each entry is visited at most once).
class ImportView {
public:
    qsizetype open(const QString &path)
    {
        const QString folded = path.toCaseFolded();
        if (const auto it = index_.constFind(folded); it != index_.cend()) {
            Key &key = keys_[*it];
            if (!key.alive) {
                key = Key{key.path, {}, {}, true};
                enlist(*it, folded);
            }
            return *it;
        }
        const qsizetype at = keys_.size();
        keys_.append(Key{path, {}, {}, true});
        index_.insert(folded, at);
        enlist(at, folded);
        return at;
    }

    void remove(const QString &path)
    {
        const QString folded = path.toCaseFolded();
        if (const auto it = index_.constFind(folded); it != index_.cend())
            keys_[*it].alive = false;
        // The keys below: found through the tree of path components, one step each.
        qsizetype node = 0;
        for (const QStringView part : QStringView(folded).split(u'\\')) {
            const auto child = children_.constFind({node, part.toString()});
            if (child == children_.cend())
                return;
            node = *child;
        }
        for (const qsizetype below : below_.take(node))
            keys_[below].alive = false;
    }

    void setValue(qsizetype key, const RegistryValue &value)
    {
        Key &k = keys_[key];
        const QString folded = value.name.toCaseFolded();
        if (const auto it = k.valueIndex.constFind(folded); it != k.valueIndex.cend() && k.values[*it]) {
            // The first spelling stays; the data is the last one's.
            const QString spelling = k.values[*it]->name;
            k.values[*it] = value;
            k.values[*it]->name = spelling;
            return;
        }
        k.valueIndex.insert(folded, k.values.size());
        k.values.append(value);
    }

    void removeValue(qsizetype key, const QString &name)
    {
        Key &k = keys_[key];
        if (const auto it = k.valueIndex.constFind(name.toCaseFolded()); it != k.valueIndex.cend()) {
            k.values[*it].reset();
            k.valueIndex.erase(it);
        }
    }

    void finish(QList<RegistryKey> &keys, QHash<QString, qsizetype> &index)
    {
        for (Key &k : keys_) {
            if (!k.alive)
                continue;
            RegistryKey out{k.path, {}};
            for (std::optional<RegistryValue> &v : k.values) {
                if (v)
                    out.values.append(std::move(*v));
            }
            index.insert(k.path.toCaseFolded(), keys.size());
            keys.append(std::move(out));
        }
    }

private:
    struct Key {
        QString path;
        QList<std::optional<RegistryValue>> values;
        QHash<QString, qsizetype> valueIndex;
        bool alive = true;
    };
    // Lists the key under each of its ancestors, walking the tree one component at a time,
    // so that a long path costs its length, not its length times its depth.
    void enlist(qsizetype key, const QString &folded)
    {
        const QList<QStringView> parts = QStringView(folded).split(u'\\');
        qsizetype node = 0;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            qsizetype &child = children_[{node, parts[i].toString()}];
            if (child == 0)
                child = ++nodes_;
            node = child;
            below_[node].append(key);
        }
    }

    QList<Key> keys_;
    QHash<QString, qsizetype> index_;
    QHash<std::pair<qsizetype, QString>, qsizetype> children_;  // (node, component) -> node; 0 is the root
    qsizetype nodes_ = 0;
    QHash<qsizetype, QList<qsizetype>> below_;                   // node -> keys below it
};

} // namespace

QString RegistryFilePath()
{
    return ConfigFilePath(QStringLiteral("registry.reg"));
}

const RegistryKey *RegistryData::find(const QString &path) const
{
    const auto it = keyIndex_.constFind(path.toCaseFolded());
    return it == keyIndex_.cend() ? nullptr : &keys_[*it];
}

RegistryData RegistryData::parse(const QByteArray &input)
{
    RegistryData data;
    const QByteArrayView text = splitByteOrderMark(input, data.bom_);
    bool eolChosen = false;
    splitStoredLines(text, [&data, &eolChosen](QByteArray body, QByteArray eol) {
        if (!eolChosen && !eol.isEmpty()) {
            data.eol_ = eol;    // new lines follow the file's own convention
            eolChosen = true;
        }
        data.lines_.append(Line{std::move(body), std::move(eol), Kind::Other, {}});
    });

    ImportView view;
    qsizetype current = -1;
    bool sawHeader = false;
    for (qsizetype i = 0; i < data.lines_.size(); ++i) {
        Line &raw = data.lines_[i];
        const QByteArray line = raw.text.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        const auto problem = [&data, i](const QString &why) {
            data.problems_.append(QStringLiteral("line %1: %2").arg(i + 1).arg(why));
        };
        if (line.contains('\r')) {
            problem(QStringLiteral("stray carriage return"));
            continue;
        }
        if (!sawHeader) {
            sawHeader = true;
            if (line == "REGEDIT4") {
                raw.kind = Kind::Signature;
                continue;
            }
            problem(QStringLiteral("the file does not begin with REGEDIT4"));
        }
        if (line.startsWith('[')) {
            current = -1;
            raw.kind = Kind::BrokenKey;
            if (!line.endsWith(']') || line.size() < 3) {
                problem(QStringLiteral("unreadable key line"));
                continue;
            }
            const bool deletion = line[1] == '-';
            const QString path = decodeStoredText(line.mid(deletion ? 2 : 1, line.size() - (deletion ? 3 : 2))).trimmed();
            if (!validPath(path)) {
                problem(QStringLiteral("unusable key path"));
                continue;
            }
            raw.name = path;
            if (deletion) {
                raw.kind = Kind::KeyDeletion;
                ++data.deletions_;
                view.remove(path);
            } else {
                raw.kind = Kind::Key;
                current = view.open(path);
            }
            continue;
        }
        if (line.startsWith('"') || line.startsWith('@')) {
            if (current < 0) {
                problem(QStringLiteral("value outside of a key"));
                continue;
            }
            QString why;
            std::optional<ParsedValue> parsed = parseValueLine(line, why);
            if (!parsed) {
                problem(why);
                continue;
            }
            raw.name = parsed->value.name;
            if (parsed->deletion) {
                raw.kind = Kind::ValueDeletion;
                ++data.deletions_;
                view.removeValue(current, parsed->value.name);
                continue;
            }
            raw.kind = Kind::Value;
            RegistryValue &value = parsed->value;
            // hex data may go on over several lines, each but the last ending in '\'
            while (value.type == RegistryValue::Type::Other && value.text.endsWith(u'\\')) {
                value.text.chop(1);
                if (i + 1 < data.lines_.size()) {
                    data.lines_[++i].kind = Kind::Continuation;
                    value.text += decodeStoredText(data.lines_[i].text.trimmed());
                }
                value.text = value.text.trimmed();
            }
            view.setValue(current, value);
            continue;
        }
        problem(QStringLiteral("unreadable line"));
    }
    view.finish(data.keys_, data.keyIndex_);
    return data;
}

QByteArray RegistryData::serialize() const
{
    return joinStoredLines(bom_, lines_);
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

void RegistryData::insertLines(qsizetype at, const QList<QByteArray> &texts)
{
    QList<QByteArray> all = texts;
    if (at > 0) {
        Line &before = lines_[at - 1];
        if (before.eol.isEmpty())
            before.eol = eol_;
        // hex data that ends in '\' takes the next line as its own, and after it as many
        // more as the reading below would: give it that many blank ones.
        qsizetype first = at - 1;
        while (first > 0 && lines_[first].kind == Kind::Continuation)
            --first;
        if (lines_[first].kind == Kind::Value) {
            QString text = decodeStoredText(lines_[first].text.trimmed());
            qsizetype next = first + 1;
            while (text.endsWith(u'\\')) {
                text.chop(1);
                if (next < at)
                    text += decodeStoredText(lines_[next++].text.trimmed());
                else
                    all.prepend(QByteArray());
                text = text.trimmed();
            }
        }
    }
    for (qsizetype i = 0; i < all.size(); ++i)
        lines_.insert(at + i, Line{all[i], eol_, Kind::Other, {}});
}

void RegistryData::appendKeyBlock(const QString &path, const QList<QByteArray> &valueLines)
{
    QList<QByteArray> texts;
    if (lines_.isEmpty())
        texts << "REGEDIT4";
    if (!texts.isEmpty() || !lines_.last().text.trimmed().isEmpty())
        texts << QByteArray();
    texts << '[' + path.toUtf8() + ']';
    texts << valueLines;
    insertLines(lines_.size(), texts);
}

bool RegistryData::createKey(const QString &path)
{
    if (!validPath(path))
        return false;
    if (!find(path)) {
        appendKeyBlock(path, {});
        *this = parse(serialize());
    }
    return true;
}

bool RegistryData::setValue(const QString &path, const RegistryValue &value)
{
    if (!validPath(path) || hasLineBreak(value.name)
        || (value.type != RegistryValue::Type::DWord && hasLineBreak(value.text)))
        return false;
    // The line that decides the value on import is the last one about it: a value
    // line, its deletion, or the deletion of its key (or of a key above).
    const QString key = path.toCaseFolded();
    const QString name = value.name.toCaseFolded();
    bool inKey = false;
    qsizetype lastHeader = -1;
    qsizetype lastValue = -1;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const Line &line = lines_[i];
        switch (line.kind) {
        case Kind::Key:
            inKey = line.name.toCaseFolded() == key;
            if (inKey)
                lastHeader = i;
            break;
        case Kind::KeyDeletion: {
            inKey = false;
            const QString gone = line.name.toCaseFolded();
            if (key == gone || key.startsWith(gone + u'\\'))
                lastHeader = lastValue = -1;
            break;
        }
        case Kind::BrokenKey:
            inKey = false;
            break;
        case Kind::Value:
        case Kind::ValueDeletion:
            if (inKey && line.name.toCaseFolded() == name)
                lastValue = line.kind == Kind::Value ? i : -1;
            break;
        default:
            break;
        }
    }
    if (lastValue >= 0) {
        // Only this value's lines change; the spelling of its name stays.
        RegistryValue written = value;
        written.name = lines_[lastValue].name;
        qsizetype end = lastValue + 1;
        while (end < lines_.size() && lines_[end].kind == Kind::Continuation)
            ++end;
        const QByteArray eol = lines_[end - 1].eol;
        lines_.remove(lastValue, end - lastValue);
        lines_.insert(lastValue, Line{formatValueLine(written), eol, Kind::Other, {}});
    } else if (lastHeader >= 0) {
        // At the end of the key's last block, ahead of comments meant for what follows.
        qsizetype at = lastHeader + 1;
        for (qsizetype j = at; j < lines_.size(); ++j) {
            const Kind kind = lines_[j].kind;
            if (kind == Kind::Key || kind == Kind::KeyDeletion || kind == Kind::BrokenKey)
                break;
            if (kind == Kind::Value || kind == Kind::ValueDeletion || kind == Kind::Continuation)
                at = j + 1;
        }
        insertLines(at, {formatValueLine(value)});
    } else {
        appendKeyBlock(path, {formatValueLine(value)});
    }
    *this = parse(serialize());
    return true;
}

Registry::Registry() = default;
Registry::~Registry() = default;

namespace {

ParsedFileCache<RegistryData> &registryFiles()
{
    static ParsedFileCache<RegistryData> cache;
    return cache;
}

// Applies `change` to the file under its lock and remembers what was written.
// `change` returns false when it has nothing to do.
bool updateRegistry(const std::function<bool(RegistryData &)> &change)
{
    const QString path = RegistryFilePath();
    std::shared_ptr<RegistryData> written;
    const AtomicWriteResult result = updateFileAtomically(path, [&](const QByteArray &current) {
        auto doc = std::make_shared<RegistryData>(RegistryData::parse(current));
        if (!change(*doc))
            return std::optional<QByteArray>();
        QByteArray text = doc->serialize();
        if (text == current)
            return std::optional<QByteArray>();
        written = std::move(doc);
        return std::optional(std::move(text));
    });
    if (written && result.stamp)
        registryFiles().store(path, *result.stamp, std::move(written));
    return bool(result);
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
    if (const RegistryKey *found = loaded.document->find(full)) {
        key_ = *found;
    } else {
        // A created key exists in the file at once, as on the platform the pages come from.
        bool valid = true;
        if (!canCreate || !updateRegistry([&](RegistryData &doc) {
                valid = doc.createKey(full);
                return valid;
            }) || !valid)
            return false;
        const auto now = registryFiles().load(RegistryFilePath());
        const RegistryKey *created = now.document->find(full);
        key_ = created ? *created : RegistryKey{full, {}};
    }
    relativePath_ = *rel;
    return true;
}

void Registry::CloseKey()
{
    key_.reset();
    relativePath_.clear();
}

QString Registry::CurrentPath() const
{
    return relativePath_;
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
    bool valid = true;
    std::optional<RegistryKey> updated;
    const bool ok = updateRegistry([&](RegistryData &doc) {
        valid = doc.setValue(key_->path, value);
        if (const RegistryKey *key = doc.find(key_->path))
            updated = *key;
        return valid;
    });
    if (!ok || !valid)
        fail();
    if (updated)
        key_ = *updated;
}

void Registry::WriteString(const QString &name, const QString &value)
{
    RegistryValue v;
    v.name = name;
    v.type = RegistryValue::Type::String;
    v.text = value;
    write(v);
}

void Registry::WriteInteger(const QString &name, int32_t value)
{
    RegistryValue v;
    v.name = name;
    v.type = RegistryValue::Type::DWord;
    v.dword = uint32_t(value);
    write(v);
}

} // namespace platform
