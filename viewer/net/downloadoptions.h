#pragma once

#include <QtGlobal>

#include <chrono>

namespace viewer {

// How long a download waits before it gives up, and how much of the answer
// Qt may hold ahead of the reads. The defaults are the program's; tests pass
// short time-outs.
struct DownloadOptions
{
    // No answer headers within this time (counted afresh for each answer when
    // redirected): the address counts as not opened.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
    // No body bytes within this time once open: the transfer ends there,
    // like a failed read.
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(60)};
    // Bytes Qt Network may receive ahead of the reads; keeps memory flat
    // however long the body is.
    qint64 readBufferSize = 64 * 1024;
};

} // namespace viewer
