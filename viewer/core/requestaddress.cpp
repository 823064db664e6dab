/*
 * Builds the graph request address from the window's inputs and derives the caption shown for its
 * link.
 */
#include "requestaddress.h"

namespace viewer {

QString periodUnitLetter(int periodIndex)
{
    // Index -1 (no period chosen) also gives "y".
    return periodIndex == 0 ? QStringLiteral("m") : QStringLiteral("y");
}

QString composeRequestAddress(const RequestInputs &inputs)
{
    QString domains;
    for (const QString &line : inputs.domainLines)
        domains += QStringLiteral("&u=") + line;

    return QStringLiteral("http://") + inputs.host + QStringLiteral("/graph?w=") + QString::number(inputs.width) +
           QStringLiteral("&h=") + QString::number(inputs.height) + QStringLiteral("&r=") +
           QString::number(inputs.count) + periodUnitLetter(inputs.periodIndex) + QStringLiteral("&y=r") + domains;
}

QString linkCaptionFromAddress(const QString &address)
{
    QString caption = address;
    const qsizetype schemeEnd = caption.indexOf(QStringLiteral("://"));
    // The +3 drops "://" itself; an address without it keeps its start.
    if (schemeEnd >= 0)
        caption.remove(0, schemeEnd + 3);
    while (caption.endsWith(QLatin1Char('/')))
        caption.chop(1);
    return caption;
}

} // namespace viewer
