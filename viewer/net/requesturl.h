#pragma once

// Turning the address the window composed into what goes on the wire.

#include <QByteArray>
#include <QString>
#include <QUrl>

// The address as UTF-8 with only those bytes percent-encoded that cannot
// stand in an HTTP request at all: space, control characters, bytes above
// 0x7E (non-ASCII), and " < > \ ^ ` { | } #. A "#" would otherwise cut the
// rest of the address off as a fragment. Everything else stays as typed.
QByteArray percentEncodeForRequest(const QString &address);

// The URL to request for an address. Qt keeps the encoded form as it is,
// except for the normalisation it applies to every URL and that cannot be
// turned off: a "%" not followed by two hex digits is sent as "%25", an
// escape of an unreserved character (letter, digit, - . _ ~) is decoded
// ("%41" goes as "A"), and hex digits of escapes are made upper case.
// Escapes of reserved characters ("%26", "%2F", "%25") go as typed.
QUrl requestUrlFromAddress(const QString &address);
