#include "widgets/application.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

// The menu icon as Qt makes it straight from the file: what every window showed before
// the icon was made only when first drawn.
QIcon iconFromFile()
{
    return QIcon(QStringLiteral(":/lintaro/org.morvane.lintaro.svg"));
}

QImage painted(const QIcon &icon, const QRect &rect, QIcon::Mode mode)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, rect, Qt::AlignCenter, mode);
    return image;
}

TEST(ApplicationIcon, DrawsExactlyAsTheIconMadeFromTheFile)
{
    const QIcon deferred = platform::ApplicationIcon();
    const QIcon direct = iconFromFile();
    EXPECT_FALSE(deferred.isNull());
    ASSERT_FALSE(direct.isNull()) << "Qt's SVG icon plugin (libqt6svg6) is missing";
    EXPECT_EQ(deferred.availableSizes(), direct.availableSizes());
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
        for (const int extent : {16, 22, 32, 48, 64, 256}) {
            const QSize size(extent, extent);
            EXPECT_EQ(deferred.actualSize(size, mode), direct.actualSize(size, mode));
            // 1.25 and 2: a scaled screen asks for device pixels and gets them.
            for (const qreal ratio : {1.0, 1.25, 2.0}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << extent << " px at " << ratio);
                const QPixmap got = deferred.pixmap(size, ratio, mode);
                const QPixmap want = direct.pixmap(size, ratio, mode);
                EXPECT_EQ(got.size(), want.size());
                EXPECT_EQ(got.devicePixelRatio(), want.devicePixelRatio());
                EXPECT_EQ(got.toImage(), want.toImage());
            }
        }
        SCOPED_TRACE(testing::Message() << "painted, mode " << mode);
        for (const QRect &rect : {QRect(0, 0, 64, 64), QRect(5, 9, 40, 24)})
            EXPECT_EQ(painted(deferred, rect, mode), painted(direct, rect, mode));
    }
}

TEST(ApplicationIcon, ACopyDrawsLikeTheOriginal)
{
    QIcon icon = platform::ApplicationIcon();
    QIcon copy = icon;
    copy.detach(); // the engine is cloned before the real icon is made
    EXPECT_EQ(copy.pixmap(QSize(32, 32), 1.0).toImage(), iconFromFile().pixmap(QSize(32, 32), 1.0).toImage());
    EXPECT_EQ(icon.pixmap(QSize(32, 32), 1.0).toImage(), iconFromFile().pixmap(QSize(32, 32), 1.0).toImage());
}

} // namespace
