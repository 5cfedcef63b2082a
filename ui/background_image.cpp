#include "ui/background_image.h"

#include "ui/jpeg_decoder.h"

#include <QtGlobal>

QImage LoadBackgroundImage() {
    const TJpegResult result = DecodeJpeg(BackgroundJpeg());
    if (result.Image.isNull()) {
        // Only a picture: the wizard works without it.
        qWarning("background picture not shown: %s", qPrintable(result.Error));
    }
    return result.Image;
}
