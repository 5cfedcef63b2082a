/*
 * Checks DecodeJpeg against pictures made on the spot with libjpeg. Single-colour pictures in RGB,
 * grey and progressive form must come back as RGB at the same size, with the centre colour within
 * 6 of what went in. Damaged or cut data must give either an error or a whole picture, and
 * oversized dimensions must be refused with "too large". The background picture built into the
 * program must decode to its known size.
 */
#include "ui/background_image.h"
#include "ui/jpeg_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <ostream>
#include <vector>

namespace {

struct TPictureKind {
    const char* Name;
    int Width;
    int Height;
    int Components; // 1 grey, 3 RGB
    bool Progressive;
    std::uint8_t R, G, B;
};

// Lets gtest print a parameter by its name instead of as raw bytes.
void PrintTo(const TPictureKind& kind, std::ostream* os) {
    *os << kind.Name;
}

std::vector<std::uint8_t> Encode(const TPictureKind& kind) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard error manager ends the process on a libjpeg error, so Encode is only ever given
    // valid settings.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buffer and sets size itself; both are valid only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(kind.Width);
    cinfo.image_height = static_cast<JDIMENSION>(kind.Height);
    cinfo.input_components = kind.Components;
    cinfo.in_color_space = kind.Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (kind.Progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    // One row reused for every scanline, since the picture has a single colour.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(kind.Width * kind.Components));
    for (int x = 0; x < kind.Width; ++x) {
        if (kind.Components == 1) {
            row[static_cast<std::size_t>(x)] = kind.R;
        } else {
            row[static_cast<std::size_t>(x * 3)] = kind.R;
            row[static_cast<std::size_t>(x * 3 + 1)] = kind.G;
            row[static_cast<std::size_t>(x * 3 + 2)] = kind.B;
        }
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied out, then the libjpeg buffer is freed with free, the counterpart of its allocation.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

class JpegDecodeTest : public ::testing::TestWithParam<TPictureKind> {};

TEST_P(JpegDecodeTest, GivesThePictureInRgb) {
    const TPictureKind kind = GetParam();
    const TJpegResult result = DecodeJpeg(Encode(kind));
    ASSERT_FALSE(result.Image.isNull()) << result.Error.toStdString();
    EXPECT_EQ(result.Image.width(), kind.Width);
    EXPECT_EQ(result.Image.height(), kind.Height);
    const QColor centre = result.Image.pixelColor(kind.Width / 2, kind.Height / 2);
    // A grey picture decoded to RGB has all three channels equal to the grey level in R.
    const int g = kind.Components == 1 ? kind.R : kind.G;
    const int b = kind.Components == 1 ? kind.R : kind.B;
    // The tolerance of 6 allows for the loss of quality-95 compression.
    EXPECT_NEAR(centre.red(), kind.R, 6);
    EXPECT_NEAR(centre.green(), g, 6);
    EXPECT_NEAR(centre.blue(), b, 6);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegDecodeTest,
                         ::testing::Values(TPictureKind{"Colour", 40, 30, 3, false, 200, 100, 50},
                                           TPictureKind{"Grey", 17, 9, 1, false, 128, 0, 0},
                                           TPictureKind{"Progressive", 33, 21, 3, true, 10, 220, 90}),
                         [](const ::testing::TestParamInfo<TPictureKind>& row) {
                             // Names the instances, for example
                             // Kinds/JpegDecodeTest.GivesThePictureInRgb/Colour.
                             return std::string(row.param.Name);
                         });

TEST(JpegDecode, DamagedDataGivesAnErrorNotAPicture) {
    std::vector<std::uint8_t> good = Encode({"", 16, 16, 3, false, 1, 2, 3});
    std::vector<std::uint8_t> notJpeg = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    // Only the first four bytes, so the data breaks off at once.
    std::vector<std::uint8_t> headOnly(good.begin(), good.begin() + 4);
    for (const auto& data : {std::vector<std::uint8_t>{}, notJpeg, headOnly}) {
        const TJpegResult result = DecodeJpeg(data);
        EXPECT_TRUE(result.Image.isNull());
        EXPECT_FALSE(result.Error.isEmpty());
    }
}

TEST(JpegDecode, TruncatedPictureStillHasItsSize) {
    const std::vector<std::uint8_t> good = Encode({"", 64, 48, 3, false, 50, 60, 70});
    // Keeps the first two thirds of the bytes.
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
    const TJpegResult result = DecodeJpeg(cut);
    // libjpeg pads a picture that ends early; what matters is a whole image or none.
    if (!result.Image.isNull()) {
        EXPECT_EQ(result.Image.size(), QSize(64, 48));
    } else {
        EXPECT_FALSE(result.Error.isEmpty());
    }
}

TEST(JpegDecode, RefusesHugeDimensionsBeforeAllocating) {
    std::vector<std::uint8_t> data = Encode({"", 8, 8, 3, false, 0, 0, 0});
    // Patch the frame header (SOF0: FF C0, length, precision, height, width).
    bool patched = false;
    // i + 8 < size keeps every patched index inside the data. The patch writes big-endian height
    // and width at i+5..i+8, after the two marker bytes, the two length bytes and the precision
    // byte.
    for (std::size_t i = 0; i + 8 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {
            // 0xEA60 = 60000, so the header claims 60000 × 60000 pixels.
            data[i + 5] = 0xEA; // height 60000
            data[i + 6] = 0x60;
            data[i + 7] = 0xEA; // width 60000
            data[i + 8] = 0x60;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    const TJpegResult result = DecodeJpeg(data);
    EXPECT_TRUE(result.Image.isNull());
    // Only the message is checked; it must name the size as the reason.
    EXPECT_TRUE(result.Error.contains("too large")) << result.Error.toStdString();
}

TEST(JpegDecode, BackgroundPictureIsLinkedInAndDecodes) {
    // The background picture must stay under 60 KiB.
    ASSERT_LT(BackgroundJpeg().size(), 60u * 1024u);
    const QImage image = LoadBackgroundImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(431, 278));
}

} // namespace
