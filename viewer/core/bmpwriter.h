#pragma once

#include <QString>

class QImage;

namespace viewer {

// Writes the picture to the path as a Windows BMP file, whatever the name's
// extension. An existing file is replaced only once the new one is complete;
// a failure throws InOutError naming the file and the reason.
void saveBitmapAsBmp(const QImage &picture, const QString &path);

} // namespace viewer
