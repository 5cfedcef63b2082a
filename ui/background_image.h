#pragma once

#include <QImage>
#include <cstdint>
#include <span>

// The wizard's background picture, a JPEG linked into the program.
std::span<const std::uint8_t> BackgroundJpeg();

// The picture decoded; a null image (and a warning on stderr) if it cannot be.
QImage LoadBackgroundImage();
