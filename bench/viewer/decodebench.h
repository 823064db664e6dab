#pragma once


// PngImage::loadFromFile against QImage's own PNG reader on the same
// 4000 x 3000 graph-like file.

// Returns the process exit code: 0, or 1 when the two decoders disagree.
int runDecodeBench(int runs);
