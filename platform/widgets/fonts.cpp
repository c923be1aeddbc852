#include "widgets/fonts.h"

#include <QStringList>

namespace platform {

QFont TahomaFont(int pixelHeight, bool bold)
{
    QFont f;
    // Tahoma is narrow; where it is missing, a condensed face keeps the layout's widths.
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                   QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

QFont PageFont()
{
    return TahomaFont(11);
}

} // namespace platform
