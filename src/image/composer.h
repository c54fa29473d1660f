#pragma once
// Listing images of one fixed size and look: the main photo set into the decorative frame,
// and sub photos brought onto the same white canvas without the frame.

#include <string>

namespace marbek::image {

// Fits the main photo into the frame's inner area on white, lays the frame over it and
// writes a JPEG (quality 90) at `out`. Throws marbek::Error with the user-visible text.
void ComposeFrame(const std::string& main_path, const std::string& frame_path, const std::string& out_path);

// Fits the photo into the frame's inner area on a white canvas of the frame's size, without
// drawing the frame, and writes a JPEG (quality 90) at `out`.
void ResizeToFrame(const std::string& image_path, const std::string& frame_path, const std::string& out_path);

}  // namespace marbek::image
