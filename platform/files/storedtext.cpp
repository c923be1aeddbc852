#include "files/storedtext.h"

#include <QStringDecoder>

namespace platform {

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

bool hasLineBreak(const QString &s)
{
    return s.contains(u'\n') || s.contains(u'\r');
}

} // namespace platform
