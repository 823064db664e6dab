#pragma once

// Turning the address the window composed into what goes on the wire.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace viewer {

// The address as UTF-8 with only those bytes percent-encoded that cannot
// stand in an HTTP request at all: space, control characters, bytes above
// 0x7E (non-ASCII), and " < > \ ^ ` { | } #, and a "%" that does not start
// an escape (two hex digits follow it). A "#" would otherwise cut the rest of
// the address off as a fragment. Everything else stays as typed, and each
// byte's encoding depends on that byte and the two after it alone, so a
// line's escapes are the same whatever the other lines hold.
QByteArray percentEncodeForRequest(const QString &address);

// The URL to request for an address: percentEncodeForRequest() handed to Qt
// as already encoded, in its strict mode. Qt keeps that form, except for the
// normalisation it applies to every URL: an escape of an unreserved character
// (letter, digit, - . _ ~) is decoded ("%41" goes as "A") and hex digits of
// escapes are made upper case. Escapes of reserved characters ("%26", "%2F",
// "%25") go as typed.
QUrl requestUrlFromAddress(const QString &address);

} // namespace viewer
