#pragma once

// Fetches one address and writes the answer's body, byte for byte, to a file.

#include "downloadoptions.h"

#include <QString>

// True: the body that arrived (whatever the answer's status) is in the file,
// which is closed; a transfer that stalled or broke off leaves what arrived.
// False: the address could not be opened and the destination was not
// touched. A file that cannot be created, written or closed throws
// InOutError (errors.h), after the network handles have been released.
//
// Waits on the calling thread, running its events without user input.
bool downloadFile(const QString &address, const QString &destinationPath);
bool downloadFile(const QString &address, const QString &destinationPath,
                  const DownloadOptions &options);
