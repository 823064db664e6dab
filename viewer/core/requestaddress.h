#pragma once

#include <QString>
#include <QStringList>

namespace viewer {

// The values a graph request is made of, as read from the window.
struct RequestInputs
{
    QString host;            // the graph service's host, e.g. "127.0.0.1:8808"
    QStringList domainLines; // the domain list's lines as shown
    int width = 0;
    int height = 0;
    int count = 0;
    int periodIndex = 0; // 0 months, 1 years, -1 no item selected
};

// "m" for months (index 0), "y" for any other index.
QString periodUnitLetter(int periodIndex);

// The graph request address: scheme, host, "/graph?w=", width, "&h=", height,
// "&r=", count and unit letter, "&y=r", then "&u=" and each line exactly as
// typed. Nothing is trimmed, validated or escaped here.
QString composeRequestAddress(const RequestInputs &inputs);

// The link's caption: the address without its scheme and trailing slash.
QString linkCaptionFromAddress(const QString &address);

} // namespace viewer
