// The driver's captures are 24-bit BMPs; the preview saves them as PNG through libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace marrowby {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first, 3 bytes a pixel
};

// An uncompressed 24- or 32-bit BMP (BITMAPINFOHEADER, bottom-up or top-down). Throws
// Error for anything else or a file cut short.
Image ReadBmp(std::span<const uint8_t> file);

// Writes the image as an 8-bit RGB PNG at the highest compression. Throws Error.
void WritePng(const Image& image, const std::filesystem::path& path);

}  // namespace marrowby
