#pragma once

// Which redirects a download follows.

#include <QByteArray>
#include <QUrl>

namespace viewer {

// The address an answer with `status` and `location` (its raw Location
// header) redirects to from `from`, or an empty URL when it is the answer
// itself. Followed: 301, 302, 303, 307 and 308 with a Location, relative or
// absolute, to http or https; never from https down to http, and never to
// another scheme.
QUrl redirectTarget(const QUrl &from, int status, const QByteArray &location);

} // namespace viewer
