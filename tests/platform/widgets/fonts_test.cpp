/*
 * Checks that the font from platform::TahomaFont resolves to the same face and paints the same
 * pixels as a reference font that names all four families. For each size and weight it compares
 * what QFontInfo reports for both fonts, then draws one line of mixed scripts with each and
 * compares the images. The drawing matters because QFontInfo describes the first face alone, while
 * a change in the fallback faces shows up only in the pixels.
 */
#include "widgets/fonts.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// The font as it was made before a missing Tahoma was left out of the list.
QFont withEveryFamilyNamed(int pixelHeight, bool bold)
{
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                   QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

QImage drawn(const QFont &font)
{
    QImage image(700, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    // Latin, then glyphs the first face lacks, which come from the fallback faces.
    painter.drawText(2, 17, QString::fromUtf8("Ping 127.0.0.1 \xC3\x84\xC3\x96\xC3\x9C\xC3\x9F \xE2\x88\x91\xE2\x86\x92 "
                                              "\xCE\xA9\xCF\x80 \xD7\x90 \xD8\xA8 \xE4\xB8\xAD\xE6\x96\x87 \xE2\x8F\xBB"));
    return image;
}

TEST(TahomaFont, ChoosesAndDrawsAsTheFontThatNamesEveryFamily)
{
    for (const auto &[pixelHeight, bold] : {std::pair{11, false}, {12, true}}) {
        SCOPED_TRACE(testing::Message() << pixelHeight << " px" << (bold ? ", bold" : ""));
        const QFont font = platform::TahomaFont(pixelHeight, bold);
        const QFont reference = withEveryFamilyNamed(pixelHeight, bold);
        const QFontInfo got(font), want(reference);
        EXPECT_EQ(got.family().toStdString(), want.family().toStdString());
        EXPECT_EQ(got.styleName().toStdString(), want.styleName().toStdString());
        EXPECT_EQ(got.pixelSize(), want.pixelSize());
        // Compared as a plain bool, so a failure does not try to print two whole images.
        EXPECT_TRUE(drawn(font) == drawn(reference));
    }
}

} // namespace
