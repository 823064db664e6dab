#pragma once

// The gzip content coding, for test servers that answer coded bodies.

#include <QByteArray>

#include <string>

// `bytes` in gzip form, as a server applying that coding sends it; empty if
// zlib fails.
QByteArray gzipped(const QByteArray &bytes);

// The body of a gzip-coded answer, decoded whole; "<bad>" when it is not one
// whole gzip stream.
std::string gunzipped(const std::string &coded);
