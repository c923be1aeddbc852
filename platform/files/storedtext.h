#pragma once
// 8-bit text in the settings and registry files: UTF-8 here, Windows-1252 in files
// copied from the Windows program. Decoding never loses the bytes: callers keep them.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

namespace platform {

inline constexpr QByteArrayView kUtf8Bom = "\xEF\xBB\xBF";

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
[[nodiscard]] QString decodeStoredText(QByteArrayView bytes);

// The file's content without a leading UTF-8 byte order mark, and the mark itself (or empty).
[[nodiscard]] QByteArrayView splitByteOrderMark(QByteArrayView text, QByteArray &bom);

// Calls `line` for each line with its text and its end: "\n", "\r\n", or "" for a
// last line without one.
void splitStoredLines(QByteArrayView text, const std::function<void(QByteArray text, QByteArray eol)> &line);

// The file's bytes again: the byte order mark, then each line with its own end.
template <class Lines>
[[nodiscard]] QByteArray joinStoredLines(const QByteArray &bom, const Lines &lines)
{
    qsizetype size = bom.size();
    for (const auto &line : lines)
        size += line.text.size() + line.eol.size();
    QByteArray out;
    out.reserve(size);
    out += bom;
    for (const auto &line : lines)
        out += line.text + line.eol;
    return out;
}

// A stored line ends at either; a name or value holding one cannot be written.
[[nodiscard]] bool hasLineBreak(const QString &s);

} // namespace platform
