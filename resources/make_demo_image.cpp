// kesto-mkdemo: writes the demo firmware container that the build embeds as RC_DANE.

#include "resources/demo_image.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kesto-mkdemo <output file>\n");
        return 2;
    }
    const ByteString container = DemoImage::Container();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(container.data(), static_cast<std::streamsize>(container.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "kesto-mkdemo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
