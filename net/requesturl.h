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
// with one exception it forces: a "%" not followed by two hex digits is sent
// as "%25".
QUrl requestUrlFromAddress(const QString &address);
