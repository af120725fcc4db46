// What the library and its vector-animation drawing process say to each
// other. The process (vector-animation-helper, built and installed beside
// the library) reads one checked animation and draws its frames; it has
// the library's end of a stream socket as descriptor 3 and a shared frame
// buffer of kFrameBufferBytes as descriptor 4.
//
// Every message is a header (its kind and the length of what follows, in
// the machine's byte order: both ends are one build on one machine) and
// that many bytes. The library asks, the process answers, one question at
// a time:
//   Load {u64 length of the document, the document, the measured copy}
//       -> Loaded {u64 frames, f64 frame rate, u64 width, u64 height}
//        | Failed {why}
//   Draw {u64 frame, i32 width, i32 height}
//       -> Drawn {i32 width, i32 height}: the frame's premultiplied ARGB
//          pixels, rows of width * 4 bytes, at the start of the buffer
//        | Refused {why}
// A process that cannot allocate ends with kExitOutOfMemory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::detail::animation_process {

enum class Kind : std::uint32_t { Load = 1, Loaded, Failed, Draw, Drawn, Refused };

struct Header {
    Kind kind;
    std::uint32_t length;
};

struct DrawRequest {
    std::uint64_t frame;
    std::int32_t width;
    std::int32_t height;
};

struct LoadedReply {
    std::uint64_t frames;
    double frameRate;
    std::uint64_t width;
    std::uint64_t height;
};

struct DrawnReply {
    std::int32_t width;
    std::int32_t height;
};

constexpr int kSocketDescriptor = 3;
constexpr int kFrameBufferDescriptor = 4;
// A frame of 2048 pixels a side.
constexpr int kMaxSide = 2048;
constexpr std::size_t kFrameBufferBytes = std::size_t(kMaxSide) * kMaxSide * 4;
// The longest message: a document and its measured copy.
constexpr std::uint32_t kMaxMessage = 16u << 20;
constexpr int kExitOutOfMemory = 3;
// The process's file name, in the folder "cardservices" beside the library.
constexpr const char* kProgramName = "vector-animation-helper";

// What a frame may cost the rasteriser (see the drawing process).
constexpr double kMaxPathPixels = 1 << 23;
constexpr double kMaxCrossings = 1 << 22;

}  // namespace orvo::detail::animation_process
