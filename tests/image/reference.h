#pragma once
// Framing done the plain way, in double precision, to hold the fast path against.

#include "image/raster.h"

namespace marbek::testing {

// Lanczos-3 in double precision (pixel centres at i + 0.5, window cut at the edges and
// renormalised), colour weighted by alpha, rounded to bytes only at the end.
image::Image ReferenceLanczos3(const image::Image& src, int w, int h);

// The framed canvas: the photo fitted by ReferenceLanczos3 and centred in the frame's inner
// area, drawn over white, the frame drawn over that except for the inner pixels of its inner
// area; each pixel blended in double precision. `frame` is 8-bit.
image::Image ReferenceCanvas(const image::Image& photo, const image::Image& frame);

}  // namespace marbek::testing
