// BMP captures turned into PNG files with libpng.
#include "preview/png_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <png.h>

#include "base/error.h"

namespace marrowby {
namespace {

// Little-endian, whatever the host's byte order. Neither helper checks bounds: the caller must
// know that the bytes at `at` and after it exist.
uint32_t U16(std::span<const uint8_t> b, size_t at) {
    return b[at] | b[at + 1] << 8;
}
uint32_t U32(std::span<const uint8_t> b, size_t at) {
    // U16 returns an unsigned value, so a high half of 0x8000 or more shifts into the top bit
    // without signed overflow.
    return U16(b, at) | U16(b, at + 2) << 16;
}

}  // namespace

Image ReadBmp(std::span<const uint8_t> file) {
    constexpr size_t FILE_HEADER = 14, INFO_HEADER = 40;
    // This size check covers all the fixed-offset reads below, the last of which ends at byte 34.
    if (file.size() < FILE_HEADER + INFO_HEADER || file[0] != 'B' || file[1] != 'M')
        throw Error("the capture is no BMP file");
    uint32_t dataOffset = U32(file, 10), infoSize = U32(file, 14);
    // The height is signed: 0xFFFFFF9C is -100, meaning 100 rows stored top first.
    int32_t width = static_cast<int32_t>(U32(file, 18)), height = static_cast<int32_t>(U32(file, 22));
    uint32_t bits = U16(file, 28), compression = U32(file, 30);
    // The limits also keep the arithmetic below in range: -height cannot overflow, and the pixel
    // data is at most 65536 * 16384 bytes, or 2^30.
    if (infoSize < INFO_HEADER || (bits != 24 && bits != 32) || compression != 0 || width <= 0 || height == 0 ||
        width > 16384 || height > 16384 || height < -16384)
        throw Error("the capture is a BMP of a kind not read here (" + std::to_string(bits) + " bits, compression " +
                    std::to_string(compression) + ")");
    bool topDown = height < 0;
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(topDown ? -height : height);
    // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, so the
    // stride is 16.
    size_t stride = (size_t{image.width} * bits / 8 + 3) & ~size_t{3};
    // The offset is tested first, so the subtraction cannot wrap around.
    if (dataOffset > file.size() || file.size() - dataOffset < stride * image.height)
        throw Error("the capture's BMP file is cut short");
    image.rgb.resize(size_t{image.width} * image.height * 3);
    for (uint32_t y = 0; y < image.height; ++y) {
        // In a bottom-up file of 100 rows, output row 0 comes from stored row 99.
        const uint8_t* row = file.data() + dataOffset + stride * (topDown ? y : image.height - 1 - y);
        uint8_t* out = image.rgb.data() + size_t{y} * image.width * 3;
        // At 32 bits the step of 4 passes over the fourth byte, which is dropped.
        for (uint32_t x = 0; x < image.width; ++x, row += bits / 8, out += 3) {
            out[0] = row[2];  // BMP pixels are blue, green, red
            out[1] = row[1];
            out[2] = row[0];
        }
    }
    return image;
}

void WritePng(const Image& image, const std::filesystem::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw Error("cannot write " + path.string() + ": " + std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error("cannot write " + path.string() + ": out of memory");
    }
    // libpng reports errors by longjmp; nothing here owns memory that the jump would leak.
    if (setjmp(png_jmpbuf(png))) {
        // Errors in the libpng calls below land here. Neither pointer changes after setjmp, so
        // both still hold their values, and the throw closes the file.
        png_destroy_write_struct(&png, &info);
        throw Error("cannot write " + path.string() + ": libpng failed");
    }
    png_init_io(png, file.get());
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.rgb.data() + size_t{y} * image.width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now; a full disk must show here, as the result of the
    // closing fclose is discarded.
    if (std::fflush(file.get()) != 0) throw Error("cannot write " + path.string() + ": " + std::strerror(errno));
}

}  // namespace marrowby
