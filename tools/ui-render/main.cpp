// Renders a view tree dump (the JSON of platform/ui/TreeDump.h) to a PNG.
//
//   ui-render <tree.json> <out.png> [--scale <n>] [--background <#RRGGBB>]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/JSON.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TreeDump.h"

using namespace platform::ui;

// Returns 2 for a bad command line, 1 when reading, parsing or rendering fails, and 0 on success.
// The options are checked before the input is opened, so a bad option is reported first.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <tree.json> <out.png> [--scale <n>] [--background <#RRGGBB>]\n", argv[0]);
        return 2;
    }
    RenderOptions options;
    // Options come as name and value pairs after the two paths. If one is repeated, the last value
    // wins.
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--scale") == 0) {
            char* end = nullptr;
            options.scale = std::strtod(argv[i + 1], &end);
            // A character left after the number rejects input such as "2x". Writing the test as
            // !(scale > 0) also catches NaN, which a plain scale <= 0 would let through.
            if (!end || *end || !(options.scale > 0) || options.scale > 8) {
                std::fprintf(stderr, "bad scale: %s\n", argv[i + 1]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--background") == 0) {
            options.background = Color::fromHex(argv[i + 1]);
            if (!options.background) {
                std::fprintf(stderr, "bad colour: %s\n", argv[i + 1]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 2;
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    platform::ErrorPtr error;
    platform::Value dump = platform::json::parse(text.str(), {}, &error);
    if (!dump) {
        std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "bad JSON");
        return 1;
    }
    auto root = buildTree(dump, &error);
    // The root is tested first, so it is not dereferenced when building the tree fails. Both steps
    // report through the same error, with a fixed text if none was set.
    if (!root || !Renderer::renderToPNG(*root, argv[2], options, &error)) {
        std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "render failed");
        return 1;
    }
    return 0;
}
