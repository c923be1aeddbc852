#pragma once
// Text in the settings and registry files. Documents work on 8-bit text: UTF-8 here,
// Windows-1252 in files copied from the Windows program. A file saved as UTF-16 (with
// its mark, as Notepad and the registry editor write it) is read as UTF-8 and written
// back as UTF-16, so that one file never holds two encodings.
// Decoding never loses the bytes: callers keep them.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace platform {

inline constexpr QByteArrayView kUtf8Bom = "\xEF\xBB\xBF";

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
[[nodiscard]] QString decodeStoredText(QByteArrayView bytes);

// The bytes without the ASCII blanks at either end, as QByteArray::trimmed() leaves them.
[[nodiscard]] QByteArrayView trimmedBytes(QByteArrayView bytes);

// A stored line ends at either; a name or value holding one cannot be written.
[[nodiscard]] bool hasLineBreak(const QString &s);

// How a file's bytes map to a document's text, and back.
class StoredFormat {
public:
    enum class Encoding { EightBit, Utf16LE, Utf16BE };

    // The text of `file` (without its byte order mark) and the format to write it in.
    // UTF-16 that is not well formed reads as far as it can and cannot be written:
    // unwritable() then says why, and encode() gives back the original bytes.
    [[nodiscard]] static StoredFormat decode(const QByteArray &file, QByteArray &text);
    // The bytes of a file holding `text`, in this format: the mark, then the text.
    [[nodiscard]] QByteArray encode(const QByteArray &text) const;

    [[nodiscard]] Encoding encoding() const { return encoding_; }
    [[nodiscard]] const QString &unwritable() const { return unwritable_; }

private:
    Encoding encoding_ = Encoding::EightBit;
    bool utf8Bom_ = false;
    QString unwritable_;
    QByteArray original_;   // only when unwritable
};

// The lines of a text, by offset: a body without its end, and an end of "\n", "\r\n",
// or nothing for a last line without one.
struct LineSpan {
    qsizetype start = 0;
    qsizetype bodyEnd = 0;  // the body is [start, bodyEnd)
    qsizetype end = 0;      // where the next line starts
    [[nodiscard]] bool hasEnd() const { return end > bodyEnd; }
};
[[nodiscard]] LineSpan lineAt(QByteArrayView text, qsizetype start);
// The line end new lines take: the one of the text's first line that has one.
[[nodiscard]] QByteArray firstLineEnd(QByteArrayView text);
// The start of the text's last line (the one before the final end, if it has one), or -1.
[[nodiscard]] qsizetype lastLineStart(QByteArrayView text);

// `text` with [from, to) replaced by `insert`, in one allocation: texts run to megabytes.
[[nodiscard]] QByteArray spliced(const QByteArray &text, qsizetype from, qsizetype to, QByteArrayView insert);

// What the settings and the registry documents share: the file's text in lines, kept
// whole so that whatever an edit does not change is written back byte for byte, in the
// file's own format, with new lines ending as the file's first line does. A document
// indexes the lines that matter to it by offset into text_.
class StoredLines {
public:
    // The file's bytes, in its own encoding.
    [[nodiscard]] QByteArray serialize() const { return format_.encode(text_); }
    // Why no edit of this file can be written (UTF-16 that is not well formed), or empty.
    [[nodiscard]] const QString &unwritable() const { return format_.unwritable(); }

protected:
    StoredLines() = default;
    explicit StoredLines(const QByteArray &file);

    [[nodiscard]] LineSpan lineAt(qsizetype start) const { return platform::lineAt(text_, start); }
    [[nodiscard]] QByteArrayView body(const LineSpan &line) const
    {
        return QByteArrayView(text_).sliced(line.start, line.bodyEnd - line.start);
    }
    [[nodiscard]] QByteArrayView lineBody(qsizetype start) const { return body(lineAt(start)); }
    // visit(line, its body without blanks at either end) for each line in order.
    template <class Visit>
    void forEachLine(const Visit &visit) const
    {
        for (qsizetype at = 0; at < text_.size();) {
            const LineSpan line = lineAt(at);
            at = line.end;
            visit(line, trimmedBytes(body(line)));
        }
    }
    // The end a line needs before a line inserted at `at`: none after a line end.
    [[nodiscard]] QByteArrayView lineEndBefore(qsizetype at) const
    {
        return at > 0 && text_[at - 1] != '\n' ? QByteArrayView(eol_) : QByteArrayView();
    }
    // Whether the last line holds more than blanks: a block added after it is set apart.
    [[nodiscard]] bool lastLineHasText() const;

    QByteArray text_;
    StoredFormat format_;
    QByteArray eol_ = "\n";
};

// Texts hashed by their UTF-16 units; names are hashed case-folded, and for plain
// ASCII without decoding.
class TextHash {
public:
    void add(char16_t c) { state_ = (state_ ^ c) * 16777619u; }
    [[nodiscard]] uint32_t value() const;   // mixed for the table
private:
    uint32_t state_ = 2166136261u;
};
// The text of `bytes` as a name: decoded, trimmed and case-folded.
[[nodiscard]] QString foldedName(QByteArrayView bytes);
[[nodiscard]] uint32_t hashText(QStringView text);
// hashText(foldedName(bytes)), and foldedName(bytes) == folded, without decoding ASCII.
[[nodiscard]] uint32_t hashName(QByteArrayView bytes);
[[nodiscard]] bool nameEquals(QByteArrayView bytes, QStringView folded);

// An open-addressing table of ids by hash, 8 bytes a slot: the documents' indexes,
// small enough for a file of millions of lines. The caller decides what equal means.
class IdTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    // The id stored under `hash` that `equal` accepts, or kNone.
    template <class Equal>
    [[nodiscard]] uint32_t find(uint32_t hash, const Equal &equal) const
    {
        if (slots_.empty())
            return kNone;
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.id == kNone)
                return kNone;
            if (s.hash == hash && equal(s.id))
                return s.id;
        }
    }
    // Stores `id` under `hash`; the caller has made sure no equal id is there.
    void insert(uint32_t hash, uint32_t id);
    // Brings the slots of `hash` towards the processor ahead of a find() or insert().
    void prefetch(uint32_t hash) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hash & mask_]);
    }
    // Room for `count` ids without growing: a growth holds the old and the new table at once.
    void reserve(size_t count);
    [[nodiscard]] size_t size() const { return used_; }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t id = kNone;
    };
    void rehash(size_t capacity);
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

} // namespace platform
