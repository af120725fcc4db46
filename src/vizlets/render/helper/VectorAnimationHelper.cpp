// The vector-animation drawing process: librlottie reads one checked
// animation here and draws its frames, inside limits the system holds
// whatever the animation asks of the renderer. The library starts one such
// process for each animation it plays, answers nothing it did not ask, and
// kills the process when a frame outlives its time; here the process's own
// address space is bounded, so a frame that needs more memory ends the
// process instead of the application.
//
//   vector-animation-helper <address space in MiB>
//
// Descriptors and messages: detail/VectorAnimationProtocol.h.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <rlottie.h>
#include <rlottiecommon.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "vizlets/render/detail/VectorAnimationProtocol.h"

namespace protocol = orvo::detail::animation_process;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CS_HELPER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CS_HELPER_SANITIZED 1
#endif
#endif

#ifdef CS_HELPER_SANITIZED
// A sanitizer reserves terabytes of address space for its shadow, so no
// address-space limit can be set under one: its own resident limit bounds
// the process instead. What librlottie leaks when the process ends is not
// this program's.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=1024:detect_leaks=0"; }
extern "C" const char* __tsan_default_options() { return "hard_rss_limit_mb=1024"; }
#endif

namespace {

[[noreturn]] void outOfMemory() { _exit(protocol::kExitOutOfMemory); }

bool readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool reply(protocol::Kind kind, const void* payload, std::size_t length) {
    protocol::Header header{kind, static_cast<std::uint32_t>(length)};
    return writeAll(protocol::kSocketDescriptor, &header, sizeof header) &&
           (length == 0 || writeAll(protocol::kSocketDescriptor, payload, length));
}

bool replyText(protocol::Kind kind, const std::string& text) { return reply(kind, text.data(), text.size()); }

// What drawing a frame costs librlottie's rasteriser, measured on the
// paths of its tree (where the frame puts them): it walks the whole span of
// every path, inside the frame or not, and on every row of the frame a path
// covers it makes runs of pixels at the path's edges, each kept in memory.
// A stroke's width widens its path on every side; each dash of a dashed
// stroke is a path of its own. A frame beyond the bounds is drawn smaller;
// what the model misses, the process's limits hold.
struct FrameCost {
    double height = 0;     // of the frame, in pixels
    double span = 0;       // widths and heights the paths span, together
    double crossings = 0;  // rows each edge of the paths crosses, together

    void add(const float* points, std::size_t floats, double stroke = 0, const float* dashes = nullptr,
             int dashCount = 0) {
        if (floats < 2) return;
        double reach = 2 * std::abs(stroke);
        // An edge's rows within the frame, widened by the stroke (the
        // points of a curve hold it within them).
        auto rows = [&](double y0, double y1) {
            double top = std::clamp(std::min(y0, y1) - reach, 0.0, height);
            double bottom = std::clamp(std::max(y0, y1) + reach, 0.0, height);
            return bottom - top + 1;
        };
        double minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
        double edgeRows = 0;
        for (std::size_t i = 0; i + 1 < floats; i += 2) {
            minX = std::min<double>(minX, points[i]);
            maxX = std::max<double>(maxX, points[i]);
            minY = std::min<double>(minY, points[i + 1]);
            maxY = std::max<double>(maxY, points[i + 1]);
            if (i >= 2) edgeRows += rows(points[i - 1], points[i + 1]);
        }
        edgeRows += rows(points[(floats & ~std::size_t(1)) - 1], points[1]);  // the closing edge
        double pathSpan = (maxX - minX) + (maxY - minY) + 2 * reach;
        double period = 0;
        for (int i = 0; i < dashCount; ++i) period += std::abs(dashes[i]);
        if (dashCount > 0) {
            // Every period of the pattern along the span a path of its own.
            double pieces = pathSpan / std::max(period, 1e-3);
            pathSpan += pieces * 2 * (1 + reach);
            edgeRows += pieces * 4 * rows(0, 0);
        }
        if (!std::isfinite(pathSpan) || !std::isfinite(edgeRows)) pathSpan = edgeRows = HUGE_VAL;
        span += pathSpan;
        crossings += edgeRows;
    }

    void addLayer(const LOTLayerNode& layer) {
        add(layer.mClipPath.ptPtr, layer.mClipPath.ptCount);
        for (std::size_t i = 0; i < layer.mMaskList.size; ++i) {
            add(layer.mMaskList.ptr[i].mPath.ptPtr, layer.mMaskList.ptr[i].mPath.ptCount);
        }
        for (std::size_t i = 0; i < layer.mNodeList.size; ++i) {
            const LOTNode& node = *layer.mNodeList.ptr[i];
            bool stroked = node.mStroke.enable;
            add(node.mPath.ptPtr, node.mPath.ptCount, stroked ? node.mStroke.width : 0,
                stroked ? node.mStroke.dashArray : nullptr, stroked ? node.mStroke.dashArraySize : 0);
        }
        for (std::size_t i = 0; i < layer.mLayerList.size; ++i) addLayer(*layer.mLayerList.ptr[i]);
    }

    // How many times over the frame passes the bounds (at most 1 within them).
    double over() const { return std::max(span / protocol::kMaxPathPixels, crossings / protocol::kMaxCrossings); }
};

// Three significant digits, with a point whatever the locale (as log lines are).
std::string general3(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 3).ptr;
    return std::string(buffer, end);
}

struct Animation {
    std::unique_ptr<rlottie::Animation> drawn;
    // The same animation, never drawn: librlottie's tree of a frame points
    // into paths that its rasteriser takes over when a frame is drawn, so
    // frames are measured on an animation of their own (which holds each
    // image as one transparent pixel).
    std::unique_ptr<rlottie::Animation> measured;
};

FrameCost measure(Animation& animation, std::size_t frame, int width, int height) {
    FrameCost cost;
    cost.height = height;
    const LOTLayerNode* tree =
        animation.measured->renderTree(frame, static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    if (tree) cost.addLayer(*tree);
    return cost;
}

void load(Animation& animation, const std::vector<char>& payload) {
    std::uint64_t first = 0;
    if (payload.size() < sizeof first) {
        replyText(protocol::Kind::Failed, "a malformed request");
        return;
    }
    std::memcpy(&first, payload.data(), sizeof first);
    if (first > payload.size() - sizeof first) {
        replyText(protocol::Kind::Failed, "a malformed request");
        return;
    }
    const char* start = payload.data() + sizeof first;
    std::string document(start, first), measured(start + first, payload.size() - sizeof first - first);
    animation.drawn = rlottie::Animation::loadFromData(std::move(document), "drawn", "", false);
    animation.measured = rlottie::Animation::loadFromData(std::move(measured), "measured", "", false);
    if (!animation.drawn || !animation.measured) {
        animation = {};
        replyText(protocol::Kind::Failed, "not an animation the renderer reads");
        return;
    }
    protocol::LoadedReply loaded{};
    loaded.frames = animation.drawn->totalFrame();
    loaded.frameRate = animation.drawn->frameRate();
    std::size_t w = 0, h = 0;
    animation.drawn->size(w, h);
    loaded.width = w;
    loaded.height = h;
    reply(protocol::Kind::Loaded, &loaded, sizeof loaded);
}

// Draws the frame, smaller when it costs more than the bounds allow at its
// size (both costs shrink with the size); a frame beyond them at a few
// pixels is not drawn.
void draw(Animation& animation, const std::vector<char>& payload, std::uint8_t* buffer) {
    protocol::DrawRequest request{};
    if (!animation.drawn || payload.size() != sizeof request) {
        replyText(protocol::Kind::Refused, "a malformed request");
        return;
    }
    std::memcpy(&request, payload.data(), sizeof request);
    int width = request.width, height = request.height;
    if (width < 1 || height < 1 || width > protocol::kMaxSide || height > protocol::kMaxSide ||
        request.frame >= animation.drawn->totalFrame()) {
        replyText(protocol::Kind::Refused, "a frame out of range");
        return;
    }
    const std::size_t frame = request.frame;
    FrameCost cost = measure(animation, frame, width, height);
    if (cost.over() > 1) {
        // Both costs grow with the size: a little more than in proportion.
        double shrink = 0.9 / cost.over();
        width = static_cast<int>(width * shrink);
        height = static_cast<int>(height * shrink);
        if (width >= 4 && height >= 4) cost = measure(animation, frame, width, height);
        if (width < 4 || height < 4 || cost.over() > 1) {
            replyText(protocol::Kind::Refused, "costs too much to draw: its paths span " + general3(cost.span) +
                                                   " pixels (at most " + general3(protocol::kMaxPathPixels) +
                                                   ") and cross " + general3(cost.crossings) + " rows (at most " +
                                                   general3(protocol::kMaxCrossings) + ")");
            return;
        }
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::memset(buffer, 0, stride * static_cast<std::size_t>(height));
    rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(buffer), static_cast<std::size_t>(width),
                             static_cast<std::size_t>(height), stride);
    animation.drawn->renderSync(frame, surface);
    protocol::DrawnReply drawn{width, height};
    reply(protocol::Kind::Drawn, &drawn, sizeof drawn);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "%s: started by the card-services library, not by hand\n", argv[0]);
        return 2;
    }
    // Leaves no core behind.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#ifndef CS_HELPER_SANITIZED
    const unsigned long megabytes = std::strtoul(argv[1], nullptr, 10);
    if (megabytes > 0) {
        rlimit space{megabytes << 20, megabytes << 20};
        if (setrlimit(RLIMIT_AS, &space) != 0) return 2;
    }
#endif
    // librlottie's rasteriser threads take a small stack and share the
    // heap, so the address space holds the frames rather than reservations.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, 1u << 20);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    mallopt(M_ARENA_MAX, 2);
    std::set_new_handler(outOfMemory);
    // Nothing of the application's but the two descriptors.
    closefrom(protocol::kFrameBufferDescriptor + 1);

    // The process ends with the library's end of the socket, even in the
    // middle of a frame: a frame the application no longer waits for (it
    // ended, or stopped this process) is not drawn on.
    std::thread([] {
        pollfd watched{protocol::kSocketDescriptor, POLLRDHUP, 0};
        while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }).detach();

    void* mapped = mmap(nullptr, protocol::kFrameBufferBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                        protocol::kFrameBufferDescriptor, 0);
    if (mapped == MAP_FAILED) return 2;
    auto* buffer = static_cast<std::uint8_t*>(mapped);

    Animation animation;
    std::vector<char> payload;
    for (;;) {
        protocol::Header header{};
        if (!readAll(protocol::kSocketDescriptor, &header, sizeof header)) return 0;  // the library let go
        if (header.length > protocol::kMaxMessage) return 2;
        payload.resize(header.length);
        if (!readAll(protocol::kSocketDescriptor, payload.data(), payload.size())) return 0;
        switch (header.kind) {
            case protocol::Kind::Load:
                load(animation, payload);
                break;
            case protocol::Kind::Draw:
                draw(animation, payload, buffer);
                break;
            default:
                return 2;
        }
    }
}
