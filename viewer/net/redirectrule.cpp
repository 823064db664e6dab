/*
 * Decides where an answer redirects: only five statuses with a non-empty Location qualify, the
 * target is resolved against the request's address, and the scheme checks follow.
 */
#include "redirectrule.h"

namespace viewer {

namespace {

bool isRedirectStatus(int status)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

} // namespace

QUrl redirectTarget(const QUrl &from, int status, const QByteArray &location)
{
    if (!isRedirectStatus(status) || location.isEmpty())
        return {};
    const QUrl to = from.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    if (from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
        return {};
    return to;
}

} // namespace viewer
