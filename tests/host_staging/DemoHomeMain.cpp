// orvane-demo-home: the main job's helper.
//   orvane-demo-home prepare HOME   writes a new user's pictures, displays file and store
//   orvane-demo-home store FILE     prints the entries of a wallpaper store
//   orvane-demo-home png FILE...    prints the pixel size of PNG files

#include <cstdio>
#include <iostream>
#include <string>

#include "common/AtomicFile.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "platform/graphics/PngCodec.h"
#include "tests/host_staging/DemoHome.h"

using namespace orvane;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "orvane-demo-home: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "prepare" && argc == 3) {
        auto layout = test::DemoHome::prepare(argv[2]);
        if (!layout) return fail(layout.error().message);
        std::cout << layout->displaysFile.string() << "\n";
        return 0;
    }
    if (command == "store" && argc == 3) {
        auto store = host::LockScreenStoreTransaction::read(argv[2]);
        if (!store) return fail(store.error().message);
        std::cout << test::DemoHome::describeStore(*store);
        return 0;
    }
    if (command == "png" && argc >= 3) {
        for (int i = 2; i < argc; ++i) {
            auto bytes = readFile(argv[i]);
            if (!bytes) return fail(bytes.error().message);
            auto image = platform::graphics::PngCodec::decode(*bytes);
            if (!image) return fail(std::string(argv[i]) + ": " + image.error().message);
            std::cout << argv[i] << ": " << image->width() << "x" << image->height() << " PNG, " << bytes->size()
                      << " bytes\n";
        }
        return 0;
    }
    return fail("usage: orvane-demo-home prepare HOME | store FILE | png FILE...");
}
