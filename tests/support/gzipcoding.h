#pragma once

// The gzip content coding, for test servers that answer coded bodies.

#include <QByteArray>

// `bytes` in gzip form, as a server applying that coding sends it; empty if
// zlib fails.
QByteArray gzipped(const QByteArray &bytes);
