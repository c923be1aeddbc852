#pragma once
// Line checks shared by the settings fuzzers.
#include "files/storedtext.h"

#include <QByteArray>
#include <QList>
#include <functional>

namespace fuzzlines {

// The text that a UTF-16 file holds, as the documents read it; other files as they are.
inline QByteArray eightBit(const QByteArray &file)
{
    if (!file.startsWith("\xFF\xFE") && !file.startsWith("\xFE\xFF"))
        return file;
    QByteArray text;
    (void)platform::StoredFormat::decode(file, text);
    return text;
}

// Lines without their ends. A '\r' at the end of a line counts as part of its end:
// a last line "x\r" that a write gives a "\n" reads as "x" with a CRLF, its bytes kept.
inline QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        while (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// Every line of `before` for which `mayGo` is false is in `after`, in the same order.
// A byte order mark in front of `before` must stand in front of `after`.
inline bool keepsLines(const QByteArray &before, const QByteArray &after,
                       const std::function<bool(const QByteArray &line)> &mayGo)
{
    const QByteArray bom = "\xEF\xBB\xBF";
    const bool marked = before.startsWith(bom);
    if (marked && !after.startsWith(bom))
        return false;
    const QList<QByteArray> now = linesOf(marked ? after.mid(bom.size()) : after);
    qsizetype at = 0;
    for (const QByteArray &line : linesOf(marked ? before.mid(bom.size()) : before)) {
        if (mayGo(line))
            continue;
        while (at < now.size() && now[at] != line)
            ++at;
        if (at == now.size())
            return false;
        ++at;
    }
    return true;
}

} // namespace fuzzlines
