#include "ui/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace {

// Pictures larger than this are refused before any memory is taken for them.
constexpr JDIMENSION MaxSide = 8192;

struct TErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

extern "C" void OnJpegError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<TErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->Message);
    std::longjmp(manager->Jump, 1);
}

extern "C" void OnJpegMessage(j_common_ptr, int) {
    // Warnings (a truncated file, for one) still give a picture; stay quiet.
}

// Widens one row of RGB triples, read into the start of the row, to 0xffRRGGBB
// words in place. Working from the end, no triple is overwritten before it is read.
void ExpandRow(std::uint8_t* row, JDIMENSION width) {
    auto* pixels = reinterpret_cast<QRgb*>(row);
    for (JDIMENSION x = width; x-- > 0;) {
        const std::uint8_t* rgb = row + 3 * x;
        pixels[x] = qRgb(rgb[0], rgb[1], rgb[2]);
    }
}

// libjpeg reports errors with longjmp, which must not cross a frame that owns
// objects with destructors: this function holds only plain C data, and the image
// it fills lives in the caller.
bool DecodeRaw(const std::uint8_t* bytes, unsigned long size, QImage* out, char* error,
               std::size_t errorSize) {
    jpeg_decompress_struct cinfo;
    TErrorManager manager;
    cinfo.err = jpeg_std_error(&manager.Base);
    manager.Base.error_exit = OnJpegError;
    manager.Base.emit_message = OnJpegMessage;
    manager.Message[0] = '\0';
    if (setjmp(manager.Jump) != 0) {
        std::snprintf(error, errorSize, "%s", manager.Message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, size);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width > MaxSide || cinfo.image_height > MaxSide) {
        std::snprintf(error, errorSize, "picture too large (%ux%u)", cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // 32-bit pixels are what the window paints with: no conversion when drawn (Qt
    // converts big images on its thread pool, behind ThreadSanitizer's back).
    *out = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                  QImage::Format_RGB32);
    if (out->isNull() || cinfo.output_components != 3) {
        std::snprintf(error, errorSize, "cannot hold the decoded picture");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW row = out->scanLine(y);
        jpeg_read_scanlines(&cinfo, &row, 1);
        ExpandRow(row, cinfo.output_width);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

TJpegResult DecodeJpeg(std::span<const std::uint8_t> data) {
    TJpegResult result;
    if (data.empty()) {
        result.Error = QStringLiteral("no picture data");
        return result;
    }
    char error[JMSG_LENGTH_MAX + 64] = {};
    if (!DecodeRaw(data.data(), static_cast<unsigned long>(data.size()), &result.Image, error,
                   sizeof error)) {
        result.Image = QImage();
        result.Error = QString::fromLocal8Bit(error);
    }
    return result;
}
