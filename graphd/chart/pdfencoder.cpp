#include "pdfencoder.h"

#include "day.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#include <algorithm>

namespace graphd {

namespace {

// QPdfWriter stamps the document with the moment it was written; the same
// chart on the same content must be the same bytes on every replica, so the
// stamp becomes `day` at midnight UTC. Same length, so the cross-reference
// table's offsets stay right.
void stampCreationDay(std::string &pdf, int day)
{
    const std::string key = "/CreationDate (D:";
    const std::size_t start = pdf.find(key);
    if (start == std::string::npos)
        return;
    const std::size_t from = start + key.size();
    const std::size_t end = pdf.find(')', from);
    constexpr std::size_t kStampDigits = 14; // YYYYMMDDHHmmSS
    if (end == std::string::npos || end - from < kStampDigits)
        return;
    const std::size_t zoneLength = end - from - kStampDigits; // "Z" or "+HH'mm'"
    std::string stamp = isoDay(day);
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    stamp += "000000";
    stamp += zoneLength == 1 ? std::string("Z") : zoneLength == 7 ? std::string("+00'00'") : std::string();
    if (stamp.size() == end - from)
        pdf.replace(from, stamp.size(), stamp);
}

} // namespace

std::string encodePdf(const Painting &paint, int width, int height, const std::string &title, int creationDay)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // a device unit is a point
        writer.setTitle(QString::fromStdString(title));
        writer.setCreator(QStringLiteral("Sitegauge"));
        writer.setPageLayout(
            QPageLayout(QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        QPainter painter(&writer);
        paint(painter);
        painter.end();
    }
    std::string pdf = buffer.data().toStdString();
    stampCreationDay(pdf, creationDay);
    return pdf;
}

} // namespace graphd
