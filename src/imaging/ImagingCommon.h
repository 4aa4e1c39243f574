#pragma once
// Small helpers shared by the imaging units: making and normalising 32-bit bitmaps.

#include <QImage>

#include <cstdint>

namespace vorn {

// A width x height Format_ARGB32 bitmap cleared to transparent black; 0 in either size gives an empty
// (null) bitmap.  Throws EVornError when the size is negative, too large for QImage or for memory.
QImage NewArgbBitmap(int64_t width, int64_t height);

// The picture in Format_ARGB32 (a shared copy when it already is); an empty image stays empty.
// Throws EVornError when the conversion cannot allocate.
QImage AsArgb(const QImage& image);

// Turns `image` into Format_ARGB32 in place, keeping its size and pixels.
void MakeArgb(QImage& image);

}  // namespace vorn
