#pragma once

#include <Qt>

namespace viewer {

// Whether a key press with these modifiers is a command (paste, select all)
// rather than a typed character. Alt alone still types (the edit inserts
// the character when no menu takes the key), and Ctrl+Alt is AltGr on some
// keyboards, which types characters too.
bool isCommandChord(Qt::KeyboardModifiers modifiers);

} // namespace viewer
