#include "acedomain.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace graphd {

bool isAscii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::string aceDomain(std::string_view normalizedDomain)
{
    if (isAscii(normalizedDomain))
        return std::string(normalizedDomain);
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(normalizedDomain.data(), qsizetype(normalizedDomain.size())));
    return ace.toLower().toStdString();
}

} // namespace graphd
