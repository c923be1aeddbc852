/*
 * Keeps typed values under named keys in a text file and gives access to one open key at a time.
 * RegistryData::parse turns the text into keys and values, and serialize turns them back.
 * Registry::OpenKey copies one key out of the freshly read file into key_, and ValueExists and the
 * Read methods look only at that copy. A write parses the file's current text again, changes one
 * value there, replaces the file and refreshes key_ from the result. OpenKey must succeed first:
 * without an open key, reads and writes throw.
 */
#include "platform/registry.h"

#include "platform/atomicfile.h"
#include "platform/configdir.h"
#include "platform/exceptions.h"

#include <QByteArray>

namespace platform {
namespace {

const QString kRoot = QStringLiteral("HKEY_CURRENT_USER");

bool hasLineBreak(const QString &s)
{
    return s.contains(u'\n') || s.contains(u'\r');
}

// "[-path]" would delete the key on import; a line break would start lines of its own.
bool writablePath(const QString &path)
{
    // The trim test is there because parse trims the path between the brackets: one with outer
    // blanks would come back under a different name.
    return !path.isEmpty() && !path.startsWith(u'-') && !hasLineBreak(path) && path == path.trimmed();
}

// Works on UTF-8 bytes: a backslash or quote byte never occurs inside a multi-byte character, so
// escaping byte by byte is exact. unquote undoes it.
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
            return QString::fromUtf8(out);
        }
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"'))
            ++i;
        out += line[i];
    }
    return std::nullopt;
}

std::optional<uint32_t> parseDword(const QByteArray &digits)
{
    // Eight hex digits fill 32 bits, so this limit keeps the shifts below from losing any. Shorter
    // texts are accepted: "1f" gives 1, then 1 * 16 + 15 = 31.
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

// "name"=data or @=data; the reason in `why` when the line cannot be read.
std::optional<RegistryValue> parseValueLine(const QByteArray &line, QString &why)
{
    RegistryValue value;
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
    if (data.startsWith('"')) {
        qsizetype end = 0;
        const std::optional<QString> text = unquote(data, end);
        // The closing quote must be the last byte of the data, so a line such as "name"="a" x is
        // refused whole instead of losing its tail.
        if (!text || end != data.size()) {
            why = QStringLiteral("broken string data");
            return std::nullopt;
        }
        value.type = RegistryValue::Type::String;
        value.text = *text;
        return value;
    }
    // Lower case serves the prefix test only. The digits start right after the six characters of
    // "dword:", and a blank there is not a digit, so it fails in parseDword.
    if (data.toLower().startsWith("dword:")) {
        const std::optional<uint32_t> dword = parseDword(data.mid(6));
        if (!dword) {
            why = QStringLiteral("broken dword data");
            return std::nullopt;
        }
        value.type = RegistryValue::Type::DWord;
        value.dword = *dword;
        return value;
    }
    // Nothing after "hex" is checked. The data keeps its own letter case, since it is written back
    // and never interpreted.
    if (data.toLower().startsWith("hex")) {
        value.type = RegistryValue::Type::Other;
        value.text = QString::fromUtf8(data);
        return value;
    }
    why = data == "-" ? QStringLiteral("deletions are not supported") : QStringLiteral("unknown data type");
    return std::nullopt;
}

// Keeps names unique within a key, ignoring case. A replaced value keeps its place and its first
// spelling: setting "PORT" where "Port" exists changes type and data, but the name stays "Port".
void setValue(RegistryKey &key, const RegistryValue &value)
{
    for (RegistryValue &existing : key.values) {
        if (existing.name.compare(value.name, Qt::CaseInsensitive) == 0) {
            const QString spelling = existing.name;
            existing = value;
            existing.name = spelling;
            return;
        }
    }
    key.values.append(value);
}

// A path relative to the root, without leading or trailing '\'; nullopt when unusable.
std::optional<QString> relativeKey(const QString &key)
{
    // One separator is taken off each end, so "\Software\" becomes "Software". A lone "\" becomes
    // empty, which OpenKey takes as the root itself.
    QString rel = key;
    if (rel.startsWith(u'\\'))
        rel.remove(0, 1);
    if (rel.endsWith(u'\\'))
        rel.chop(1);
    if (hasLineBreak(rel) || rel.contains(QStringLiteral("\\\\")) || rel.startsWith(u'\\'))
        return std::nullopt;
    return rel;
}

} // namespace

QString RegistryFilePath()
{
    return ConfigFilePath(QStringLiteral("registry.reg"));
}

RegistryKey *RegistryData::find(const QString &path)
{
    for (RegistryKey &key : keys) {
        if (key.path.compare(path, Qt::CaseInsensitive) == 0)
            return &key;
    }
    return nullptr;
}

const RegistryKey *RegistryData::find(const QString &path) const
{
    // The cast is harmless because the other overload changes nothing; it only lacks const so that
    // its callers may edit the key.
    return const_cast<RegistryData *>(this)->find(path);
}

RegistryData RegistryData::parse(const QByteArray &text)
{
    RegistryData data;
    // Points into data.keys, where an append may move the elements. It therefore has to be set
    // again after each append, as the key branch below does.
    RegistryKey *current = nullptr;
    const QList<QByteArray> rawLines = text.split('\n');
    bool sawHeader = false;
    for (qsizetype i = 0; i < rawLines.size(); ++i) {
        const int lineNo = int(i + 1);
        const QByteArray line = rawLines[i].trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        const auto problem = [&](const QString &why) {
            data.problems.append(QStringLiteral("line %1: %2").arg(lineNo).arg(why));
        };
        // Trimming has already removed the '\r' of a CRLF ending, so one found here sits inside
        // the line. serialize would leave out a name or text that holds it.
        if (line.contains('\r')) {
            problem(QStringLiteral("stray carriage return"));
            continue;
        }
        // Only the first line that is neither blank nor a comment is tested. If it is not the
        // header, that is reported, but the line is still read below as a key or value.
        if (!sawHeader) {
            sawHeader = true;
            if (line == "REGEDIT4")
                continue;
            problem(QStringLiteral("the file does not begin with REGEDIT4"));
        }
        if (line.startsWith('[')) {
            // Reset before the line is checked: after an unreadable key line, the values that
            // follow are reported as outside of a key and do not land in the previous one.
            current = nullptr;
            if (!line.endsWith(']') || line.size() < 3) {
                problem(QStringLiteral("unreadable key line"));
                continue;
            }
            const QString path = QString::fromUtf8(line.mid(1, line.size() - 2)).trimmed();
            if (!writablePath(path)) {
                problem(path.startsWith(u'-') ? QStringLiteral("deletions are not supported")
                                              : QStringLiteral("empty key path"));
                continue;
            }
            current = data.find(path);
            if (!current) {
                data.keys.append(RegistryKey{path, {}});
                current = &data.keys.last();
            }
            continue;
        }
        if (line.startsWith('"') || line.startsWith('@')) {
            if (!current) {
                problem(QStringLiteral("value outside of a key"));
                continue;
            }
            QString why;
            std::optional<RegistryValue> value = parseValueLine(line, why);
            if (!value) {
                problem(why);
                continue;
            }
            // hex data may go on over several lines, each but the last ending in '\'
            while (value->type == RegistryValue::Type::Other && value->text.endsWith(u'\\')) {
                // Joins the pieces into one line: "hex:01,\" followed by "02" becomes "hex:01,02".
                // Advancing i here keeps the outer loop from reading the continuation as a line of
                // its own. At the end of the file each pass still removes one backslash, so the
                // loop ends.
                value->text.chop(1);
                if (i + 1 < rawLines.size())
                    value->text += QString::fromUtf8(rawLines[++i].trimmed());
                value->text = value->text.trimmed();
            }
            setValue(*current, *value);
            continue;
        }
        problem(QStringLiteral("unreadable line"));
    }
    return data;
}

// Writes from keys alone, so comments and the lines listed in problems do not appear in the
// result. Each value takes exactly one line, with joined hex data staying joined.
QByteArray RegistryData::serialize() const
{
    QByteArray out = "REGEDIT4\n";
    for (const RegistryKey &key : keys) {
        if (!writablePath(key.path))
            continue;
        out += "\n[" + key.path.toUtf8() + "]\n";
        for (const RegistryValue &value : key.values) {
            if (hasLineBreak(value.name) || hasLineBreak(value.text))
                continue;
            out += value.name.isEmpty() ? QByteArray("@") : quote(value.name);
            out += '=';
            switch (value.type) {
            case RegistryValue::Type::String:
                out += quote(value.text);
                break;
            case RegistryValue::Type::DWord:
                // Padded to the usual eight digits: 31 is written as dword:0000001f.
                out += "dword:" + QByteArray::number(value.dword, 16).rightJustified(8, '0');
                break;
            case RegistryValue::Type::Other:
                out += value.text.toUtf8();
                break;
            }
            out += '\n';
        }
    }
    return out;
}

Registry::Registry() = default;
Registry::~Registry() = default;

bool Registry::OpenKey(const QString &key, bool canCreate)
{
    // Closing first means that a failed OpenKey leaves no key open, not the previous one.
    CloseKey();
    const std::optional<QString> rel = relativeKey(key);
    if (!rel)
        return false;
    const QString full = rel->isEmpty() ? kRoot : kRoot + u'\\' + *rel;
    const FileSnapshot snapshot = readFileSnapshot(RegistryFilePath());
    // Refused even with canCreate, so that a file which exists but cannot be read is not taken for
    // one without the key.
    if (snapshot.state == FileSnapshot::State::Unreadable)
        return false;
    const RegistryData data = RegistryData::parse(snapshot.data);
    // A copy is needed because data, which found points into, ends with this call. Changes made to
    // the file later by others stay unseen until the next OpenKey or write.
    if (const RegistryKey *found = data.find(full))
        key_ = *found;
    else if (canCreate)
        key_ = RegistryKey{full, {}};   // reaches the file with its first value
    else
        return false;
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

// Returns a reference into the open key, good only until key_ is replaced or reset; the Read
// methods copy out of it at once. A value of the wrong type ends the search with an exception, as
// setValue leaves no second one of that name.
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
    // The 32 bits are taken as signed: dword:ffffffff reads as -1, which WriteInteger stores in
    // that same form.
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
    const QString path = RegistryFilePath();
    if (path.isEmpty())
        fail();
    RegistryKey updated;
    // Starts from the text handed in, not from key_, so values that others have written since
    // OpenKey survive. A key made by canCreate, or gone from the file by now, is added here.
    const AtomicWriteResult result = updateFileAtomically(path, [&](const QByteArray &current) {
        RegistryData data = RegistryData::parse(current);
        RegistryKey *key = data.find(key_->path);
        if (!key) {
            data.keys.append(RegistryKey{key_->path, {}});
            key = &data.keys.last();
        }
        setValue(*key, value);
        updated = *key;
        return std::optional(data.serialize());
    });
    if (!result)
        fail();
    // Reached only after the file was replaced, so a failed write leaves the open copy as it was.
    // The copy now also holds what others had changed in this key.
    key_ = updated;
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
