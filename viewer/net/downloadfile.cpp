#include "downloadfile.h"

#include "errors.h"
#include "internetrequest.h"
#include "internetsession.h"
#include "requesturl.h"

#include <QFile>

namespace {

constexpr qint64 ReadPieceSize = 1024;

} // namespace

bool downloadFile(const QString &address, const QString &destinationPath)
{
    return downloadFile(address, destinationPath, DownloadOptions());
}

bool downloadFile(const QString &address, const QString &destinationPath,
                  const DownloadOptions &options)
{
    // Declared in this order so that every way out releases the file, then
    // the request, then the session.
    InternetSession session;
    InternetRequest request(session, requestUrlFromAddress(address), options);
    if (!request.open())
        return false;

    // Unbuffered: each piece goes to the system before the next read, and a
    // full disk shows at the write that hit it.
    QFile file(destinationPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw InOutError(QStringLiteral("create"), destinationPath, file.errorString());

    char buffer[ReadPieceSize];
    for (;;) {
        const qint64 got = request.read(buffer, ReadPieceSize);
        if (got == 0)
            break;
        if (file.write(buffer, got) != got)
            throw InOutError(QStringLiteral("write"), destinationPath, file.errorString());
    }

    file.unsetError();
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw InOutError(QStringLiteral("close"), destinationPath, file.errorString());
    return true;
}
