#pragma once

// Captions that are never cut: a caption keeps where it starts and its
// height, takes the width of its text, and when its text is wider than the
// room it has, its font is made smaller until the text fits.

class QLabel;

namespace viewer {

// The room is from the caption's left edge to its parent's inner right edge
// or, nearer, to the first sibling control to its right on the same row (a
// sibling that covers the caption's start, as a picture laid over it, does
// not count). Call once the parent has its final width.
void fitCaptionToRoom(QLabel *caption);

} // namespace viewer
