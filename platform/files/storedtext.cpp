/*
 * Turns a settings or registry file's bytes into 8-bit text and back, and gives documents the
 * means to index that text by line and by name. Decoding splits off a byte order mark and converts
 * UTF-16 to UTF-8, remembering the format so that encoding can reverse it. Names are hashed and
 * compared trimmed and case-folded, with a shortcut for plain ASCII that has to agree with the
 * decoded route. The id table stores hashes and ids alone, so a lookup needs the caller's own
 * comparison to confirm a match.
 */
#include "files/storedtext.h"

#include <QStringDecoder>
#include <QtEndian>

namespace platform {
namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The bytes without the blanks at either end, when they are plain ASCII; else false.
bool asciiTrimmed(QByteArrayView bytes, QByteArrayView &trimmed)
{
    for (const char c : bytes) {
        // One byte outside ASCII sends the caller to the decoding route, because trimming and
        // folding then depend on the encoding; `trimmed` is left unset.
        if (uchar(c) >= 0x80)
            return false;
    }
    trimmed = trimmedBytes(bytes);
    return true;
}

char16_t asciiFold(char c)
{
    return char16_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

} // namespace

QString decodeStoredText(QByteArrayView bytes)
{
    if (QtPrivate::isValidUtf8(bytes)) {
        // Not QString::fromUtf8: it drops a leading U+FEFF, which is text here (the
        // file's own byte order mark is split off before).
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8(bytes);
    }
    // Qt's ICU-backed codec; without ICU, Latin-1 is the nearest (it differs in 0x80..0x9F).
    // Made once per thread: opening the codec costs far more than decoding a value.
    static thread_local QStringDecoder windows1252("windows-1252", QStringDecoder::Flag::Stateless);
    return windows1252.isValid() ? QString(windows1252(bytes)) : QString::fromLatin1(bytes);
}

QByteArrayView trimmedBytes(QByteArrayView bytes)
{
    qsizetype b = 0, e = bytes.size();
    while (b < e && isAsciiSpace(bytes[b]))
        ++b;
    while (e > b && isAsciiSpace(bytes[e - 1]))
        --e;
    return bytes.sliced(b, e - b);
}

bool hasLineBreak(const QString &s)
{
    return s.contains(u'\n') || s.contains(u'\r');
}

StoredFormat StoredFormat::decode(const QByteArray &file, QByteArray &text)
{
    StoredFormat format;
    const bool little = file.startsWith("\xFF\xFE");
    if (!little && !file.startsWith("\xFE\xFF")) {
        format.utf8Bom_ = file.startsWith(kUtf8Bom);
        text = format.utf8Bom_ ? file.sliced(kUtf8Bom.size()) : file;
        return format;
    }
    format.encoding_ = little ? Encoding::Utf16LE : Encoding::Utf16BE;
    const QByteArrayView body = QByteArrayView(file).sliced(2);
    // Whole units only: a body of 5 bytes gives 2 units, and the odd byte at offset 4 is reported
    // below as byte 6, counting the mark.
    QString units(body.size() / 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(units.data());
    for (qsizetype i = 0; i < units.size(); ++i) {
        const uchar *p = reinterpret_cast<const uchar *>(body.data()) + 2 * i;
        out[i] = little ? qFromLittleEndian<char16_t>(p) : qFromBigEndian<char16_t>(p);
    }
    // Where the text stops being well-formed UTF-16, which UTF-8 cannot hold as it is.
    qsizetype broken = body.size() % 2 ? body.size() - 1 : -1;
    for (qsizetype i = 0; i < units.size() && broken < 0; ++i) {
        // A proper pair is stepped over as two units, so a surrogate met on its own is unpaired.
        // At unit 3 it gives offset 6, reported as byte 8.
        if (QChar::isHighSurrogate(out[i]) && i + 1 < units.size() && QChar::isLowSurrogate(out[i + 1]))
            ++i;
        else if (QChar::isSurrogate(out[i]))
            broken = 2 * i;
    }
    if (broken >= 0) {
        format.unwritable_ = QStringLiteral("it is UTF-16 text with a broken character at byte %1, "
                                            "which is left as it is").arg(broken + 2);
        format.original_ = file;
    }
    text = units.toUtf8();
    return format;
}

QByteArray StoredFormat::encode(const QByteArray &text) const
{
    // `text` is ignored here: the conversion to UTF-8 lost the broken part, so only the kept bytes
    // reproduce the file.
    if (!unwritable_.isEmpty())
        return original_;
    if (encoding_ == Encoding::EightBit)
        return utf8Bom_ ? kUtf8Bom.toByteArray() + text : text;
    // The text was UTF-8 from the file, and everything written into it is.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString units = utf8(text);
    QByteArray out(2 + 2 * units.size(), Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    const bool little = encoding_ == Encoding::Utf16LE;
    const auto put = [little](char16_t unit, uchar *at) {
        if (little)
            qToLittleEndian(unit, at);
        else
            qToBigEndian(unit, at);
    };
    // The mark was removed from the text by decode(), so it is put back here; "ab" becomes 6
    // bytes.
    put(u'\uFEFF', p);
    for (qsizetype i = 0; i < units.size(); ++i)
        put(units[i].unicode(), p + 2 + 2 * i);
    return out;
}

// "ab\r\n" read from 0 gives body end 2 and next start 4. The nl > start test keeps an empty
// line's body from ending before it starts.
LineSpan lineAt(QByteArrayView text, qsizetype start)
{
    const qsizetype nl = text.indexOf('\n', start);
    if (nl < 0)
        return {start, text.size(), text.size()};
    return {start, nl > start && text[nl - 1] == '\r' ? nl - 1 : nl, nl + 1};
}

QByteArray firstLineEnd(QByteArrayView text)
{
    const qsizetype nl = text.indexOf('\n');
    return nl > 0 && text[nl - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
}

qsizetype lastLineStart(QByteArrayView text)
{
    if (text.isEmpty())
        return -1;
    const qsizetype from = text.endsWith('\n') ? text.size() - 2 : text.size() - 1;
    // For "a\nb\n" the search starts at 2, before the final end, finds the break at 1 and returns
    // 2. A lone "\n" makes `from` -1, which lastIndexOf() would take as the last byte, hence the
    // separate 0.
    return from < 0 ? 0 : text.lastIndexOf('\n', from) + 1;
}

// Needs 0 <= from <= to <= text.size(); equal offsets insert without removing anything.
QByteArray spliced(const QByteArray &text, qsizetype from, qsizetype to, QByteArrayView insert)
{
    QByteArray out;
    out.reserve(text.size() - (to - from) + insert.size());
    out.append(text.constData(), from);
    out.append(insert);
    out.append(text.constData() + to, text.size() - to);
    return out;
}

// Relies on the members' declaration order: text_ exists before decode() fills it, and eol_ is
// taken from the filled text.
StoredLines::StoredLines(const QByteArray &file)
    : format_(StoredFormat::decode(file, text_))
    , eol_(firstLineEnd(text_))
{
}

bool StoredLines::lastLineHasText() const
{
    const qsizetype last = lastLineStart(text_);
    return last >= 0 && !trimmedBytes(lineBody(last)).isEmpty();
}

uint32_t TextHash::value() const
{
    // murmur3's finaliser: FNV's low bits alone would crowd the table's first slots.
    uint32_t h = state_;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

QString foldedName(QByteArrayView bytes)
{
    return decodeStoredText(bytes).trimmed().toCaseFolded();
}

uint32_t hashText(QStringView folded)
{
    TextHash h;
    for (const QChar c : folded)
        h.add(c.unicode());
    return h.value();
}

// Both routes must give the same hash, or a name stored by one would not be found by the other: "
// Path " hashes as "path" does.
uint32_t hashName(QByteArrayView bytes)
{
    QByteArrayView ascii;
    if (!asciiTrimmed(bytes, ascii))
        return hashText(foldedName(bytes));
    TextHash h;
    for (const char c : ascii)
        h.add(asciiFold(c));
    return h.value();
}

bool nameEquals(QByteArrayView bytes, QStringView folded)
{
    QByteArrayView ascii;
    if (!asciiTrimmed(bytes, ascii))
        return foldedName(bytes) == folded;
    // One ASCII byte is one UTF-16 unit, so sizes and positions compare directly. Only `bytes` is
    // folded here; `folded` has to arrive folded.
    if (ascii.size() != folded.size())
        return false;
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        if (asciiFold(ascii[i]) != folded[i].unicode())
            return false;
    }
    return true;
}

void IdTable::insert(uint32_t hash, uint32_t id)
{
    // Keeps the table at most 70% full, so a free slot remains to end every probe. With 16 slots
    // the 11th id fits (110 <= 112) and the 12th doubles the table; an empty table starts at 16.
    if ((used_ + 1) * 10 > slots_.size() * 7)
        rehash(slots_.empty() ? 16 : slots_.size() * 2);
    size_t i = hash & mask_;
    // Equal hashes simply take the next free slot, wrapping at the end. An id of kNone would read
    // as a free slot, so it cannot be stored.
    while (slots_[i].id != kNone)
        i = (i + 1) & mask_;
    slots_[i] = Slot{hash, id};
    ++used_;
}

void IdTable::reserve(size_t count)
{
    // Capacities stay powers of two, which masking with size - 1 depends on. For 100 ids this
    // stops at 256, as 128 slots allow only 89.
    size_t capacity = 16;
    while (count * 10 > capacity * 7)
        capacity *= 2;
    if (capacity > slots_.size())
        rehash(capacity);
}

void IdTable::rehash(size_t capacity)
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot &s : old) {
        if (s.id == kNone)
            continue;
        // The wider mask changes where a probe begins, so each id is placed anew; the stored hash
        // spares going back to the names.
        size_t i = s.hash & mask_;
        while (slots_[i].id != kNone)
            i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

} // namespace platform
