#include "windowfonts.h"

#include <QFontDatabase>

namespace viewer {

namespace {

// The layout was drawn for an 8-point sans-serif of 11 pixels. Where that
// font is missing, as on Debian, Liberation Sans (Arial's metrics) comes
// closest; left to the system, the fallback is DejaVu Sans, too wide for the
// captions' room.
constexpr char kMetricFallback[] = "Liberation Sans";

QFont layoutSizedFont(const QStringList &families)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(11);
    return font;
}

} // namespace

QStringList presentFontFamilies(const QStringList &wanted)
{
    QStringList present;
    for (const QString &family : wanted)
        if (QFontDatabase::hasFamily(family))
            present.append(family);
    return present.isEmpty() ? wanted : present;
}

QFont windowFont()
{
    // The installed fonts stay as they are while the program runs.
    static const QStringList kFamilies =
        presentFontFamilies({QStringLiteral("MS Sans Serif"), QLatin1String(kMetricFallback)});
    return layoutSizedFont(kFamilies);
}

QFont linkFont()
{
    static const QStringList kFamilies =
        presentFontFamilies({QStringLiteral("Tahoma"), QLatin1String(kMetricFallback)});
    QFont font = layoutSizedFont(kFamilies);
    font.setBold(true);
    font.setUnderline(true);
    return font;
}

} // namespace viewer
