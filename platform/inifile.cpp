/*
 * Reads and edits INI text line by line, so that lines a change does not touch are written back
 * byte for byte. Parsing yields a list of lines, each holding its original text and ending beside
 * the decoded name and value: lookups use the decoded half, serializing the original half. The
 * file-level class keeps no parsed document between calls. A read loads and parses the file
 * afresh, while a write parses, changes and serializes the contents it is handed inside one atomic
 * update. A failed write throws.
 */
#include "platform/inifile.h"

#include "platform/atomicfile.h"
#include "platform/configdir.h"
#include "platform/exceptions.h"

namespace platform {
namespace {

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreak(const QString &s)
{
    return s.contains(u'\n') || s.contains(u'\r');
}

// Blanks at either end, or enclosing quotes, would be lost on reading: quote those values.
QByteArray encodeValue(const QString &value)
{
    const QByteArray raw = value.toUtf8();
    const bool quoted = raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"');
    // Decoding strips one pair of quotes, so a value that already has a pair gets a second: "a" is
    // stored as ""a"" and read back as "a". A lone quote character is shorter than two bytes and
    // stays as it is.
    if (raw != raw.trimmed() || quoted)
        return '"' + raw + '"';
    return raw;
}

QString decodeValue(QByteArray raw)
{
    raw = raw.trimmed();
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"'))
        raw = raw.mid(1, raw.size() - 2);
    return QString::fromUtf8(raw);
}

} // namespace

// Accepts an optional sign followed by ASCII digits and nothing else; blanks, a bare sign, empty
// text and out-of-range numbers give nullopt.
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
        // The limit is one above INT32_MAX so that -2147483648 gets through; a positive 2147483648
        // is turned away by the range check after the loop. Checking at each digit also keeps the
        // 64-bit value from overflowing on long input.
        if (magnitude > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN)
        return std::nullopt;
    return int32_t(result);
}

// A line that is neither a header nor a key stays Kind::Other with its text intact, so comments,
// blank lines and malformed lines survive a rewrite.
IniDocument::Line IniDocument::parseLine(const QByteArray &text, const QByteArray &eol)
{
    Line line{text, eol, Kind::Other, {}, {}};
    const QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith('[')) {
        const qsizetype close = trimmed.indexOf(']');
        // Text after the first ']' does not count towards the name, and a '[' that is never closed
        // leaves the line as Other.
        if (close > 0) {
            line.kind = Kind::Section;
            line.name = QString::fromUtf8(trimmed.mid(1, close - 1)).trimmed();
        }
        return line;
    }
    if (trimmed.startsWith(';') || trimmed.startsWith('#'))
        return line;
    // The first '=' splits the line, so a=b=c is key a with value b=c. A line starting with '='
    // has no key.
    const qsizetype eq = trimmed.indexOf('=');
    if (eq <= 0)
        return line;
    const QString key = QString::fromUtf8(trimmed.left(eq)).trimmed();
    if (key.isEmpty())
        return line;
    line.kind = Kind::Key;
    line.name = key;
    line.value = decodeValue(trimmed.mid(eq + 1));
    return line;
}

IniDocument IniDocument::parse(const QByteArray &text)
{
    IniDocument doc;
    bool eolChosen = false;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype nl = text.indexOf('\n', start);
        QByteArray body;
        QByteArray eol;
        if (nl < 0) {
            // The last line may lack an ending; its eol stays empty so that serializing does not
            // add one.
            body = text.mid(start);
            start = text.size();
        } else {
            body = text.mid(start, nl - start);
            eol = "\n";
            if (body.endsWith('\r')) {
                body.chop(1);
                eol = "\r\n";
            }
            start = nl + 1;
            if (!eolChosen) {
                // New lines follow the file's own convention.
                doc.eol_ = eol;
                eolChosen = true;
            }
        }
        doc.lines_.append(parseLine(body, eol));
    }
    return doc;
}

QByteArray IniDocument::serialize() const
{
    QByteArray out;
    for (const Line &line : lines_)
        out += line.text + line.eol;
    return out;
}

// The search includes the line at from. A result of -1 means no such section.
qsizetype IniDocument::findSection(const QString &section, qsizetype from) const
{
    const QString wanted = section.trimmed();
    for (qsizetype i = from; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section && sameName(lines_[i].name, wanted))
            return i;
    }
    return -1;
}

// One past the section's last line: the index of the next header, or the line count for the last
// section.
qsizetype IniDocument::sectionEnd(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Kind::Section)
        ++i;
    return i;
}

// With duplicates, the first matching key of the first matching section wins. Keys above the first
// header belong to no section and cannot be reached.
std::optional<QString> IniDocument::value(const QString &section, const QString &ident) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const QString wanted = ident.trimmed();
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (lines_[i].kind == Kind::Key && sameName(lines_[i].name, wanted))
            return lines_[i].value;
    }
    return std::nullopt;
}

QStringList IniDocument::keys(const QString &section) const
{
    QStringList names;
    const qsizetype header = findSection(section);
    if (header < 0)
        return names;
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (lines_[i].kind == Kind::Key && !names.contains(lines_[i].name, Qt::CaseInsensitive))
            names.append(lines_[i].name);
    }
    return names;
}

bool IniDocument::hasSection(const QString &section) const
{
    return findSection(section) >= 0;
}

QStringList IniDocument::sections() const
{
    QStringList names;
    for (const Line &line : lines_) {
        if (line.kind == Kind::Section && !names.contains(line.name, Qt::CaseInsensitive))
            names.append(line.name);
    }
    return names;
}

void IniDocument::insertLine(qsizetype at, const QByteArray &text)
{
    // Without this, a line added after an unterminated last line would run into it.
    if (at > 0 && lines_[at - 1].eol.isEmpty())
        lines_[at - 1].eol = eol_;
    lines_.insert(at, parseLine(text, eol_));
}

void IniDocument::setValue(const QString &section, const QString &ident, const QString &value)
{
    const QByteArray keyLine = ident.trimmed().toUtf8() + '=' + encodeValue(value);
    qsizetype header = findSection(section);
    if (header < 0) {
        // A blank line sets the new section apart unless the file already ends in one. With "\n"
        // as the ending, adding y=2 under b to "[a]\nx=1" gives "[a]\nx=1\n\n[b]\ny=2\n".
        if (!lines_.isEmpty() && !lines_.last().text.trimmed().isEmpty())
            insertLine(lines_.size(), QByteArray());
        insertLine(lines_.size(), '[' + section.trimmed().toUtf8() + ']');
        insertLine(lines_.size(), keyLine);
        return;
    }
    const QString wanted = ident.trimmed();
    const qsizetype end = sectionEnd(header);
    // New keys go after the section's last key, ahead of comments meant for what follows.
    qsizetype lastKey = header;
    for (qsizetype i = header + 1; i < end; ++i) {
        Line &line = lines_[i];
        // Only the first match is changed, the same one that value() reads. The line is rebuilt,
        // so blanks around its '=' go, but it keeps its own ending.
        if (line.kind == Kind::Key && sameName(line.name, wanted)) {
            // Keep the spelling already in the file; only the value changes.
            line = parseLine(line.name.toUtf8() + '=' + encodeValue(value), line.eol);
            return;
        }
        if (line.kind == Kind::Key)
            lastKey = i;
    }
    // In a section without keys lastKey is still the header, so the key lands directly below it.
    insertLine(lastKey + 1, keyLine);
}

bool IniDocument::eraseSection(const QString &section)
{
    const bool found = hasSection(section);
    // Removes every section of that name, along with comments up to the next header. After a
    // removal the index header holds the line that followed, so the search resumes there without
    // skipping one.
    for (qsizetype header = findSection(section); header >= 0; header = findSection(section, header))
        lines_.remove(header, sectionEnd(header) - header);
    return found;
}

// Returns the reason an entry cannot be stored, or an empty string if it can. It refuses what
// parseLine would read back differently, such as a key that looks like a comment or header.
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
    if (hasLineBreak(k) || k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';') || k.startsWith(u'#'))
        return QStringLiteral("the key name '%1' cannot be stored").arg(k.simplified());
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

IniDocument IniFile::load() const
{
    const FileSnapshot snapshot = readFileSnapshot(path_);
    return IniDocument::parse(snapshot.data);
}

QString IniFile::ReadString(const QString &section, const QString &ident, const QString &defaultValue) const
{
    return load().value(section, ident).value_or(defaultValue);
}

int32_t IniFile::ReadInteger(const QString &section, const QString &ident, int32_t defaultValue) const
{
    const std::optional<QString> text = load().value(section, ident);
    if (!text)
        return defaultValue;
    // Text that is present but not a valid number also gives the default.
    return parseDecimalInt32(*text).value_or(defaultValue);
}

QStringList IniFile::ReadSection(const QString &section) const
{
    return load().keys(section);
}

bool IniFile::SectionExists(const QString &section) const
{
    return load().hasSection(section);
}

// An empty reasonIfInvalid means go ahead; otherwise it throws before the file is touched. The
// change callback returns false to leave the file unwritten.
void IniFile::update(const QString &reasonIfInvalid, const std::function<bool(IniDocument &)> &change)
{
    const auto fail = [this](const QString &reason) {
        throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(path_, reason).toStdString());
    };
    if (!reasonIfInvalid.isEmpty())
        fail(reasonIfInvalid);
    const AtomicWriteResult result = updateFileAtomically(path_, [&](const QByteArray &current) {
        // The edit is applied to the contents passed in here, not to an earlier load().
        IniDocument doc = IniDocument::parse(current);
        return change(doc) ? std::optional(doc.serialize()) : std::nullopt;
    });
    if (!result)
        fail(result.error);
}

void IniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    update(IniDocument::checkEntry(section, ident, value),
           [&](IniDocument &doc) {
               doc.setValue(section, ident, value);
               return true;
           });
}

void IniFile::WriteInteger(const QString &section, const QString &ident, int32_t value)
{
    WriteString(section, ident, QString::number(value));
}

void IniFile::EraseSection(const QString &section)
{
    // Erasing cannot inject anything, and a missing section leaves the file untouched.
    update({}, [&](IniDocument &doc) { return doc.eraseSection(section); });
}

void IniFile::RewriteSection(const QString &section, const QStringList &values)
{
    QString invalid;
    // All entries are checked before the update starts, so one bad value leaves the old section
    // whole. The loop stops at the first reason found.
    for (qsizetype i = 0; i < values.size() && invalid.isEmpty(); ++i)
        invalid = IniDocument::checkEntry(section, QString::number(i), values[i]);
    update(invalid, [&](IniDocument &doc) {
        // Erasing first drops leftover keys: going from five values to two must not leave 2, 3 and
        // 4 behind. The section is then recreated at the end of the file, or stays absent if
        // values is empty.
        doc.eraseSection(section);
        for (qsizetype i = 0; i < values.size(); ++i)
            doc.setValue(section, QString::number(i), values[i]);
        return true;
    });
}

} // namespace platform
