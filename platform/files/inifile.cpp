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
    const bool quoted = raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"');
    if (raw != raw.trimmed() || quoted)
        return '"' + raw + '"';
    return raw;
}

QString decodeValue(QByteArray raw)
{
    raw = raw.trimmed();
    if (raw.size() >= 2 && raw.startsWith('"') && raw.endsWith('"'))
        raw = raw.mid(1, raw.size() - 2);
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
        if (magnitude > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN)
        return std::nullopt;
    return int32_t(result);
}

IniDocument::Line IniDocument::parseLine(const QByteArray &text, const QByteArray &eol)
{
    Line line{text, eol, Kind::Other, {}, {}};
    const QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith('[')) {
        const qsizetype close = trimmed.indexOf(']');
        if (close > 0) {
            line.kind = Kind::Section;
            line.name = decodeStoredText(trimmed.mid(1, close - 1)).trimmed();
        }
        return line;
    }
    if (trimmed.startsWith(';') || trimmed.startsWith('#'))
        return line;
    const qsizetype eq = trimmed.indexOf('=');
    if (eq <= 0)
        return line;
    const QString key = decodeStoredText(trimmed.left(eq)).trimmed();
    if (key.isEmpty())
        return line;
    line.kind = Kind::Key;
    line.name = key;
    line.value = decodeValue(trimmed.mid(eq + 1));
    return line;
}

IniDocument IniDocument::parse(const QByteArray &input)
{
    IniDocument doc;
    const QByteArrayView text = splitByteOrderMark(input, doc.bom_);
    bool eolChosen = false;
    splitStoredLines(text, [&doc, &eolChosen](QByteArray body, QByteArray eol) {
        if (!eolChosen && !eol.isEmpty()) {
            doc.eol_ = eol;    // new lines follow the file's own convention
            eolChosen = true;
        }
        doc.lines_.append(parseLine(body, eol));
    });
    doc.reindex();
    return doc;
}

QByteArray IniDocument::serialize() const
{
    return joinStoredLines(bom_, lines_);
}

void IniDocument::reindex()
{
    sections_.clear();
    sectionIndex_.clear();
    SectionIndex *current = nullptr;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const Line &line = lines_[i];
        if (line.kind == Kind::Section) {
            const QString folded = line.name.toCaseFolded();
            current = nullptr;
            if (!sectionIndex_.contains(folded)) {
                // Only the first copy of a section is read, as the profile functions do.
                sectionIndex_.insert(folded, sections_.size());
                sections_.append(SectionIndex{i, i, -1, {}, {}});
                current = &sections_.last();
            }
        } else if (line.kind == Kind::Key && current) {
            current->lastKey = i;
            if (current->firstKey < 0)
                current->firstKey = i;
            const QString folded = line.name.toCaseFolded();
            if (!current->keyLines.contains(folded)) {
                current->keyLines.insert(folded, i);
                current->keyNames.append(line.name);
            }
        }
    }
}

const IniDocument::SectionIndex *IniDocument::findSection(const QString &section) const
{
    const auto it = sectionIndex_.constFind(section.trimmed().toCaseFolded());
    return it == sectionIndex_.cend() ? nullptr : &sections_[*it];
}

qsizetype IniDocument::findKey(const QString &section, const QString &ident) const
{
    const SectionIndex *s = findSection(section);
    return s ? s->keyLines.value(ident.trimmed().toCaseFolded(), -1) : -1;
}

std::optional<QString> IniDocument::value(const QString &section, const QString &ident) const
{
    const qsizetype at = findKey(section, ident);
    return at < 0 ? std::nullopt : std::optional(lines_[at].value);
}

std::optional<QByteArray> IniDocument::rawValue(const QString &section, const QString &ident) const
{
    const qsizetype at = findKey(section, ident);
    if (at < 0)
        return std::nullopt;
    const QByteArray &text = lines_[at].text;
    return text.mid(text.indexOf('=') + 1).trimmed();
}

QStringList IniDocument::keys(const QString &section) const
{
    const SectionIndex *s = findSection(section);
    return s ? s->keyNames : QStringList();
}

bool IniDocument::hasSection(const QString &section) const
{
    return findSection(section) != nullptr;
}

QStringList IniDocument::sections() const
{
    QStringList names;
    names.reserve(sections_.size());
    for (const SectionIndex &s : sections_)
        names.append(lines_[s.header].name);
    return names;
}

void IniDocument::terminateLastLine()
{
    if (!lines_.isEmpty() && lines_.last().eol.isEmpty())
        lines_.last().eol = eol_;
}

void IniDocument::appendSection(const QString &section, const QList<QByteArray> &keyLines)
{
    terminateLastLine();
    if (!lines_.isEmpty() && !lines_.last().text.trimmed().isEmpty())
        lines_.append(parseLine(QByteArray(), eol_));
    lines_.append(parseLine('[' + section.trimmed().toUtf8() + ']', eol_));
    for (const QByteArray &text : keyLines)
        lines_.append(parseLine(text, eol_));
}

bool IniDocument::setValue(const QString &section, const QString &ident, const QString &value)
{
    const SectionIndex *s = findSection(section);
    if (!s) {
        appendSection(section, {ident.trimmed().toUtf8() + '=' + encodeValue(value)});
        reindex();
        return true;
    }
    if (const qsizetype at = s->keyLines.value(ident.trimmed().toCaseFolded(), -1); at >= 0) {
        Line &line = lines_[at];
        if (line.value == value)
            return false;   // its bytes stay, whatever encoding they are in
        // Keep the spelling already in the file; only the value changes.
        line = parseLine(line.text.left(line.text.indexOf('=')).trimmed() + '=' + encodeValue(value), line.eol);
        return true;
    }
    // New keys go after the section's last key, ahead of comments meant for what follows.
    const qsizetype at = s->lastKey + 1;
    if (lines_[at - 1].eol.isEmpty())
        lines_[at - 1].eol = eol_;
    lines_.insert(at, parseLine(ident.trimmed().toUtf8() + '=' + encodeValue(value), eol_));
    reindex();
    return true;
}

bool IniDocument::eraseSection(const QString &section)
{
    if (!hasSection(section))
        return false;
    const QString folded = section.trimmed().toCaseFolded();
    QList<Line> kept;
    kept.reserve(lines_.size());
    bool inside = false;
    for (Line &line : lines_) {
        if (line.kind == Kind::Section)
            inside = line.name.toCaseFolded() == folded;
        if (!inside)
            kept.append(std::move(line));
    }
    lines_ = std::move(kept);
    reindex();
    return true;
}

void IniDocument::replaceSection(const QString &section, const QStringList &values)
{
    const SectionIndex *first = findSection(section);
    if (!first) {
        QList<QByteArray> keyLines;
        keyLines.reserve(values.size());
        for (qsizetype i = 0; i < values.size(); ++i)
            keyLines.append(QByteArray::number(i) + '=' + encodeValue(values[i]));
        appendSection(section, keyLines);
        reindex();
        return;
    }
    const QString folded = section.trimmed().toCaseFolded();
    // The entries as they were read, by value in file order: a value stored before
    // is written with its old bytes (Windows-1252 stays Windows-1252).
    QHash<QString, QList<qsizetype>> stored;
    for (const QString &name : first->keyNames) {
        const qsizetype at = first->keyLines.value(name.toCaseFolded());
        stored[lines_[at].value].append(at);
    }
    QList<Line> fresh;
    fresh.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QByteArray key = QByteArray::number(i);
        QList<qsizetype> *old = stored.contains(values[i]) ? &stored[values[i]] : nullptr;
        if (old && !old->isEmpty()) {
            const Line &was = lines_[old->takeFirst()];
            const QByteArray eol = was.eol.isEmpty() ? eol_ : was.eol;
            if (was.name == QString::fromLatin1(key))
                fresh.append(parseLine(was.text, eol));
            else
                fresh.append(parseLine(key + '=' + was.text.mid(was.text.indexOf('=') + 1).trimmed(), eol));
        } else {
            fresh.append(parseLine(key + '=' + encodeValue(values[i]), eol_));
        }
    }
    // The new keys stand where the first copy's first key stood, else after its header
    // and the comments that follow it.
    qsizetype insertAt = first->firstKey;
    if (insertAt < 0) {
        insertAt = first->header + 1;
        while (insertAt < lines_.size() && lines_[insertAt].kind != Kind::Section
               && !lines_[insertAt].text.trimmed().isEmpty())
            ++insertAt;
    }
    QList<Line> out;
    out.reserve(lines_.size() + values.size());
    bool inside = false;
    for (qsizetype i = 0; i <= lines_.size(); ++i) {
        if (i == insertAt) {
            if (!out.isEmpty() && out.last().eol.isEmpty())
                out.last().eol = eol_;
            out.append(std::move(fresh));
        }
        if (i == lines_.size())
            break;
        Line &line = lines_[i];
        if (line.kind == Kind::Section)
            inside = line.name.toCaseFolded() == folded;
        if (!(inside && line.kind == Kind::Key))
            out.append(std::move(line));
    }
    lines_ = std::move(out);
    reindex();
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

namespace {

ParsedFileCache<IniDocument> &documents()
{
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
    return parseDecimalInt32(*text).value_or(defaultValue);
}

QStringList IniFile::ReadSection(const QString &section) const
{
    return load()->keys(section);
}

void IniFile::update(const QString &reasonIfInvalid, const std::function<bool(IniDocument &)> &change)
{
    const auto fail = [this](const QString &reason) {
        throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(path_, reason).toStdString());
    };
    if (!reasonIfInvalid.isEmpty())
        fail(reasonIfInvalid);
    std::shared_ptr<IniDocument> written;
    const AtomicWriteResult result = updateFileAtomically(path_, [&](const QByteArray &current) {
        auto doc = std::make_shared<IniDocument>(IniDocument::parse(current));
        if (!change(*doc))
            return std::optional<QByteArray>();
        QByteArray text = doc->serialize();
        if (text == current)
            return std::optional<QByteArray>();   // already stored as it is
        written = std::move(doc);
        return std::optional(std::move(text));
    });
    if (!result)
        fail(result.error);
    if (written && result.stamp)
        documents().store(path_, *result.stamp, std::move(written));
}

void IniFile::WriteString(const QString &section, const QString &ident, const QString &value)
{
    update(IniDocument::checkEntry(section, ident, value),
           [&](IniDocument &doc) { return doc.setValue(section, ident, value); });
}

void IniFile::EraseSection(const QString &section)
{
    // Erasing cannot inject anything, and a missing section leaves the file untouched.
    update({}, [&](IniDocument &doc) { return doc.eraseSection(section); });
}

void IniFile::RewriteSection(const QString &section, const QStringList &values)
{
    QString invalid;
    for (qsizetype i = 0; i < values.size() && invalid.isEmpty(); ++i)
        invalid = IniDocument::checkEntry(section, QString::number(i), values[i]);
    update(invalid, [&](IniDocument &doc) {
        doc.replaceSection(section, values);
        return true;
    });
}

} // namespace platform
