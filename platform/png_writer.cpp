// PNG output with libpng.
#include "platform/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Opens a fresh file under `name` for writing. Whatever is left under that
// name (a file, a link, a FIFO, an empty directory) goes first; the new
// file is never written through a link or into a file of another name.
std::FILE* createFresh(const char* name) {
    if (::unlink(name) != 0 && errno != ENOENT) {
        if (errno != EISDIR && errno != EPERM) return nullptr;
        if (::rmdir(name) != 0) return nullptr;
    }
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

bool writePalettePng(const char* path, const uint8_t* pixels, int width, int height,
                     const uint8_t palette[256][3]) {
    std::string temporary = std::string(path) + ".tmp";
    std::FILE* file = createFresh(temporary.c_str());
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = png && info;  // volatile: it lives across the longjmp
    // libpng reports errors by longjmp; this is the one place that catches it.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color colors[256];
        for (int i = 0; i < 256; i++) colors[i] = {palette[i][0], palette[i][1], palette[i][2]};
        png_set_PLTE(png, info, colors, 256);
        png_write_info(png, info);
        for (int y = 0; y < height; y++) png_write_row(png, const_cast<png_bytep>(pixels + y * width));
        png_write_end(png, info);
    } else {
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (std::fclose(file) != 0) ok = false;
    if (ok && std::rename(temporary.c_str(), path) != 0) ok = false;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool readPngRgb(const char* path, uint8_t* rgb, long capacity, int& width, int& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    if (static_cast<long>(PNG_IMAGE_SIZE(image)) > capacity) {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    bool ok = png_image_finish_read(&image, nullptr, rgb, 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}
