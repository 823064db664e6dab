/*
 * Meta always marks a command; Ctrl marks one only when Alt is not also held.
 */
#include "keychord.h"

namespace viewer {

bool isCommandChord(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::MetaModifier)
        return true;
    return (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
}

} // namespace viewer
