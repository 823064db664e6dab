#pragma once

#include <QIcon>

namespace viewer {

// The program's icon at the sizes it ships (16, 32 and 48 pixels).
QIcon applicationIcon();

} // namespace viewer
