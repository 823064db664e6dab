/*
 * Windows helpers: one turns a system error code into readable text, falling back to the numeric
 * code, and the other wraps an owned file handle in a read-only, unbuffered QFile, closing the
 * handle on every failure path.
 */
#include "windowsfile.h"

#include <QFile>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace viewer {

QString windowsErrorMessage(unsigned long code)
{
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)) : QString();
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageW allocate the text, so it is released
    // here once copied.
    LocalFree(text);
    message = message.trimmed();
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message.isEmpty() ? QStringLiteral("system error %1").arg(code) : message;
}

std::unique_ptr<QFile> readingFileOverHandle(void *handle, const QString &path)
{
    // QFile takes C run-time descriptors; the descriptor owns the handle.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        // Once wrapped, the descriptor owns the handle, so closing the descriptor closes the
        // handle as well; a separate CloseHandle is not needed.
        _close(descriptor);
        return nullptr;
    }
    return file;
}

} // namespace viewer
