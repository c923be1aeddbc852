#include "platform/storedtext.h"

#include <QStringDecoder>

namespace platform {
namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to the C1 controls, as browsers do.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QString decodeStoredText(QByteArrayView bytes)
{
    if (QtPrivate::isValidUtf8(bytes)) {
        // Not QString::fromUtf8: it drops a leading U+FEFF, which is text here (the
        // file's own byte order mark is split off before).
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8(bytes);
    }
    // Qt has no Windows-1252 codec without ICU; the table is the whole of it.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b);
    }
    return text;
}

QByteArrayView splitByteOrderMark(QByteArrayView text, QByteArray &bom)
{
    bom.clear();
    if (!text.startsWith(kUtf8Bom))
        return text;
    bom = kUtf8Bom.toByteArray();
    return text.sliced(kUtf8Bom.size());
}

void splitStoredLines(QByteArrayView text, const std::function<void(QByteArray text, QByteArray eol)> &line)
{
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype nl = text.indexOf('\n', start);
        if (nl < 0) {
            line(text.sliced(start).toByteArray(), QByteArray());
            return;
        }
        QByteArray body = text.sliced(start, nl - start).toByteArray();
        QByteArray eol = "\n";
        if (body.endsWith('\r')) {
            body.chop(1);
            eol = "\r\n";
        }
        line(std::move(body), std::move(eol));
        start = nl + 1;
    }
}

} // namespace platform
