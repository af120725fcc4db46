// A vector animation's drawing process, as the library sees it. librlottie
// never runs in the application: each animation the player loads gets a
// process of its own (vector-animation-helper, see
// VectorAnimationProtocol.h) that reads the document the check wrote and
// draws its frames into a buffer both share. What a frame costs the
// renderer is bounded by the system, not by a model of the renderer: the
// process's address space is limited (addressSpaceMiB()), and a frame that
// outlives its time has the process killed. An animation whose process
// ended draws nothing more; the next animation starts a fresh one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/ThreadAnnotations.h"

namespace platform::ui {
class Bitmap;
}

namespace orvo::detail {

// The drawing program: "cardservices/vector-animation-helper" in the folder
// of the object that holds the library's code (libcardservices.so, or a
// program the library's archives are linked into); nothing when it is not
// there. `looked` gets the path looked at.
std::optional<std::string> vectorAnimationHelperPath(std::string* looked = nullptr);

class VectorAnimationProcess {
public:
    // The address space a drawing process may use, in MiB (under a
    // sanitizer, which reserves terabytes for itself, its resident size
    // instead: 1024 MiB). Processes started later take a new value.
    static constexpr std::size_t kDefaultAddressSpaceMiB = 1024;
    static std::size_t addressSpaceMiB();
    static void setAddressSpaceMiB(std::size_t mebibytes);

    struct Info {
        std::size_t frames = 0;
        double frameRate = 0;
        std::size_t width = 0, height = 0;
    };
    struct Frame {
        std::shared_ptr<platform::ui::Bitmap> bitmap;
        // Why the frame was not drawn while the process goes on (it costs
        // more than the renderer's bounds allow even at a few pixels).
        std::string refusal;
        // Why the process ended (it draws nothing more): the frame took
        // longer than its time, ran out of memory, or crashed.
        std::string failure;
    };

    // Starts a process and has it read the document and its measured copy
    // (the same animation with each image one transparent pixel) within
    // `seconds`; nothing, and why in `why`, when that fails.
    static std::shared_ptr<VectorAnimationProcess> start(const std::string& document, const std::string& measured,
                                                         double seconds, std::string* why);
    ~VectorAnimationProcess();
    VectorAnimationProcess(const VectorAnimationProcess&) = delete;
    VectorAnimationProcess& operator=(const VectorAnimationProcess&) = delete;

    const Info& info() const { return info_; }
    // Draws the frame at most `width` x `height` pixels (at most 2048 a
    // side) within `seconds`; one frame at a time, from any thread.
    Frame draw(std::size_t frame, int width, int height, double seconds);

private:
    VectorAnimationProcess() = default;
    bool send(const void* data, std::size_t size, double deadline) CS_REQUIRES(mutex_);
    // Reads one reply; false when the deadline passed or the process ended.
    bool receive(std::uint32_t& kind, std::string& payload, double deadline) CS_REQUIRES(mutex_);
    // Kills the process (when `kill`) and collects it; returns why it ended.
    std::string end(bool kill) CS_REQUIRES(mutex_);
    // After a request went unanswered: why the process ended, or `late`
    // when it was out of time (it is stopped).
    std::string lost(const std::string& late) CS_REQUIRES(mutex_);

    mutable platform::Mutex mutex_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int socket_ = -1;
    std::size_t addressSpace_ = 0;          // MiB
    const std::uint8_t* buffer_ = nullptr;  // the shared frame buffer, read-only here
    Info info_;
    std::string failure_ CS_GUARDED_BY(mutex_);
};

}  // namespace orvo::detail
