#include "requesturl.h"

namespace viewer {

namespace {

bool mustBeEncoded(unsigned char byte)
{
    if (byte <= 0x20 || byte >= 0x7F)
        return true;
    switch (byte) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '#':
        return true;
    default:
        return false;
    }
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A "%" followed by two hex digits is an escape the user typed and goes as it
// is; any other "%" stands for itself.
bool startsEscape(const QByteArray &bytes, qsizetype at)
{
    return at + 2 < bytes.size() && isHexDigit(bytes[at + 1]) && isHexDigit(bytes[at + 2]);
}

} // namespace

QByteArray percentEncodeForRequest(const QString &address)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = address.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        const auto byte = static_cast<unsigned char>(c);
        if (mustBeEncoded(byte) || (c == '%' && !startsEscape(utf8, i))) {
            encoded += '%';
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

QUrl requestUrlFromAddress(const QString &address)
{
    // Strict: the bytes are complete escapes already, and Qt must not decide
    // from a stray "%" anywhere to encode every "%" again.
    return QUrl::fromEncoded(percentEncodeForRequest(address), QUrl::StrictMode);
}

} // namespace viewer
