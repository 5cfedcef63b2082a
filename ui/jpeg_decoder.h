#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <span>

// Decodes a baseline or progressive JPEG (colour or greyscale) with libjpeg.
// Damaged data gives a null image and the decoder's message, never a crash.
struct TJpegResult {
    QImage Image;
    QString Error;
};

TJpegResult DecodeJpeg(std::span<const std::uint8_t> data);
