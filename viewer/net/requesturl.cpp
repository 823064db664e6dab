#include "requesturl.h"

namespace {

bool mustBeEncoded(unsigned char byte)
{
    if (byte <= 0x20 || byte >= 0x7F)
        return true;
    switch (byte) {
    case '"': case '<': case '>': case '\\': case '^':
    case '`': case '{': case '|': case '}': case '#':
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray percentEncodeForRequest(const QString &address)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = address.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (mustBeEncoded(byte)) {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

QUrl requestUrlFromAddress(const QString &address)
{
    return QUrl::fromEncoded(percentEncodeForRequest(address), QUrl::TolerantMode);
}
