#include "widgets/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace platform {

QFont TahomaFont(int pixelHeight, bool bold)
{
    // Tahoma is narrow; where it is missing, a condensed face keeps the layout's widths.
    // A family that is not installed costs Qt a fontconfig substitute search before it
    // moves on to the next name, and ends on the same face, so it is named only where
    // it exists. The list of installed families is read once, without resolving aliases.
    static const bool haveTahoma = [] {
        const QString tahoma = QStringLiteral("Tahoma");
        const QString ofAFoundry = tahoma + QStringLiteral(" ["); // one of several makers' Tahoma
        for (const QString &family : QFontDatabase::families())
            if (family.compare(tahoma, Qt::CaseInsensitive) == 0 || family.startsWith(ofAFoundry, Qt::CaseInsensitive))
                return true;
        return false;
    }();
    QStringList families;
    if (haveTahoma)
        families << QStringLiteral("Tahoma");
    families << QStringLiteral("DejaVu Sans Condensed") << QStringLiteral("Liberation Sans Narrow")
             << QStringLiteral("DejaVu Sans");
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    return f;
}

QFont PageFont()
{
    return TahomaFont(11);
}

} // namespace platform
