/*
 * Draws the frames of a vector animation in a child process and copies the pixels back out of
 * memory shared with it. Starting finds the helper program, spawns it with one end of a socket
 * pair and the shared buffer, sends it the texts and waits for its answer; a draw after that is
 * one request and one reply on the same socket, under the mutex. A timeout, an answer out of turn
 * or the end of the child leads to end(), which collects the child and fills failure_. Once that
 * text is set the process is never used again, and each later draw returns it.
 */
#include "vizlets/render/detail/VectorAnimationProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/core/Format.h"
#include "platform/ui/Bitmap.h"
#include "vizlets/render/detail/VectorAnimationProtocol.h"

extern char** environ;

namespace orvo::detail {

namespace protocol = animation_process;

namespace {

// The steady clock does not move when the wall time is set. Deadlines are absolute points on it,
// in seconds, so several waits in a row share one budget.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Milliseconds left until the deadline, for poll (0 once it passed).
int millisecondsUntil(double deadline) {
    double left = (deadline - now()) * 1000;
    // Written as a negation so that a NaN counts as expired too.
    if (!(left > 0)) return 0;
    // Rounded up, so that 0.2 ms left waits 1 ms instead of polling with 0; the cap keeps the
    // value within an int.
    return static_cast<int>(std::min(std::ceil(left), 1e6));
}

// A result of -1, from a failed call or a build without the call, is allowed: end() then signals
// by process number and waits in short sleeps.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// An error number's text in English, as log lines are, whatever the locale.
std::string errorText(int number) {
    const char* text = strerrordesc_np(number);
    return text ? text : "error " + std::to_string(number);
}

// Takes -1 as "nothing open" and leaves -1 behind, so it can be given a descriptor that failed to
// open or one already closed.
void closeQuietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// In MiB. Read once for each process as it starts, so a change reaches the processes started later
// and not those running.
std::atomic<std::size_t> addressSpace{VectorAnimationProcess::kDefaultAddressSpaceMiB};

}  // namespace

std::size_t VectorAnimationProcess::addressSpaceMiB() { return addressSpace.load(); }

void VectorAnimationProcess::setAddressSpaceMiB(std::size_t mebibytes) { addressSpace.store(mebibytes); }

// The path tried is written to looked even when nothing executable is there, which lets start()
// name it in its message.
std::optional<std::string> vectorAnimationHelperPath(std::string* looked) {
    // The object that holds this function: the framework's shared library,
    // or the program its archives are linked into (whose link map names no
    // file: the program is /proc/self/exe).
    std::filesystem::path object;
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(&vectorAnimationHelperPath), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map && map->l_name && map->l_name[0] != '\0') {
        object = map->l_name;
    } else {
        std::error_code error;
        object = std::filesystem::read_symlink("/proc/self/exe", error);
    }
    std::error_code error;
    // Symbolic links are resolved first, so a library reached through a link finds the helper
    // beside the real file, not beside the link. If that fails, the path is used as found.
    std::filesystem::path resolved = std::filesystem::canonical(object, error);
    if (error) resolved = object;
    std::filesystem::path helper = resolved.parent_path() / "cardservices" / protocol::kProgramName;
    if (looked) *looked = helper.string();
    if (access(helper.c_str(), X_OK) != 0) return std::nullopt;
    return helper.string();
}

// Returns a process that has already read the document, or null with the reason in *why, which
// must not be null. The seconds run from entry, and every send and the wait for the reply share
// them.
std::shared_ptr<VectorAnimationProcess> VectorAnimationProcess::start(const std::string& document,
                                                                      const std::string& measured, double seconds,
                                                                      std::string* why) {
    const double deadline = now() + seconds;
    std::string looked;
    auto path = vectorAnimationHelperPath(&looked);
    if (!path) {
        *why = "its drawing program is not installed (" + looked + ")";
        return nullptr;
    }
    // Both texts and the eight-byte length before them travel as one message, so their sum is what
    // has to fit.
    if (document.size() + measured.size() + sizeof(std::uint64_t) > protocol::kMaxMessage) {
        *why = "its document is too long for the drawing process";
        return nullptr;
    }
    std::shared_ptr<VectorAnimationProcess> process(new VectorAnimationProcess());
    int sockets[2];
    // Close-on-exec keeps both ends out of other programs the host starts. A copy of the child's
    // end held elsewhere would keep the socket open and hide the end of the drawing process.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        *why = std::string("no socket for its drawing process: ") + errorText(errno);
        return nullptr;
    }
    process->socket_ = sockets[0];
    int child = sockets[1];
    int memory = memfd_create("vector-animation-frame", MFD_CLOEXEC);
    // A new memory file is empty; it needs its full size before it is mapped, as reading pages
    // past its end raises SIGBUS. This side maps it for reading only.
    bool ready = memory >= 0 && ftruncate(memory, protocol::kFrameBufferBytes) == 0;
    void* mapped = ready ? mmap(nullptr, protocol::kFrameBufferBytes, PROT_READ, MAP_SHARED, memory, 0) : MAP_FAILED;
    if (mapped == MAP_FAILED) {
        *why = std::string("no frame buffer for its drawing process: ") + errorText(errno);
        closeQuietly(child);
        closeQuietly(memory);
        return nullptr;
    }
    // The mapping outlives the descriptor closed below, and the destructor unmaps it on every
    // later return that gives up the process.
    process->buffer_ = static_cast<const std::uint8_t*>(mapped);
    // The process gets the socket and the buffer as descriptors 3 and 4;
    // both are first moved above them, so that neither is where the other
    // goes (and a descriptor moved onto itself would keep its close-on-exec).
    int childSocket = fcntl(child, F_DUPFD_CLOEXEC, 10);
    int childMemory = fcntl(memory, F_DUPFD_CLOEXEC, 10);
    closeQuietly(child);
    closeQuietly(memory);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The copy made by dup2 has no close-on-exec flag, so descriptors 3 and 4 survive into the
    // helper while the originals close.
    posix_spawn_file_actions_adddup2(&actions, childSocket, protocol::kSocketDescriptor);
    posix_spawn_file_actions_adddup2(&actions, childMemory, protocol::kFrameBufferDescriptor);
    // Signals as a fresh program has them, whatever the host blocks or ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Kept with the process so that the out-of-memory message in end() names the limit this child
    // was given, even if the setting has changed since.
    process->addressSpace_ = addressSpace.load();
    const std::string megabytes = std::to_string(process->addressSpace_);
    std::vector<char*> argv{path->data(), const_cast<char*>(megabytes.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, while a failed duplication
    // leaves it in errno; spawned holds the number either way.
    int spawned = childSocket >= 0 && childMemory >= 0
                      ? posix_spawn(&pid, path->c_str(), &actions, &attributes, argv.data(), environ)
                      : errno;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The host must not keep the child's end: with a copy open here, recv would never report that
    // the child has gone.
    closeQuietly(childSocket);
    closeQuietly(childMemory);
    if (spawned != 0) {
        *why = "its drawing process did not start (" + *path + "): " + errorText(spawned);
        return nullptr;
    }
    process->pid_ = pid;
    process->pidfd_ = openPidfd(pid);
    // With a socket that does not block, all waiting happens in poll, where the deadline applies.
    // The child's end has flags of its own and stays as it was.
    fcntl(process->socket_, F_SETFL, fcntl(process->socket_, F_GETFL) | O_NONBLOCK);

    // Declared after process, so on an early return the lock is released before the destructor
    // runs, which takes the same mutex.
    platform::MutexLock lock(process->mutex_);
    std::string request(sizeof(protocol::Header) + sizeof(std::uint64_t), '\0');
    // The length leaves out the header itself. A document of 1000 bytes with 200 measured bytes
    // gives 8 + 1000 + 200 = 1208, and first = 1000 tells the reader where to split them.
    protocol::Header header{protocol::Kind::Load,
                            static_cast<std::uint32_t>(sizeof(std::uint64_t) + document.size() + measured.size())};
    const std::uint64_t first = document.size();
    std::memcpy(request.data(), &header, sizeof header);
    std::memcpy(request.data() + sizeof header, &first, sizeof first);
    std::uint32_t kind = 0;
    std::string reply;
    // The socket is a byte stream, so three sends still form one message and the two texts need
    // not be joined in a copy.
    if (!process->send(request.data(), request.size(), deadline) ||
        !process->send(document.data(), document.size(), deadline) ||
        !process->send(measured.data(), measured.size(), deadline) || !process->receive(kind, reply, deadline)) {
        *why = process->lost("took more than " + platform::format("%.3f", seconds) + " s to read it");
        return nullptr;
    }
    // The helper answered but could not load the document: its own text becomes the reason, and
    // the process is stopped as there is nothing to draw.
    if (kind == static_cast<std::uint32_t>(protocol::Kind::Failed)) {
        process->end(true);
        *why = reply;
        return nullptr;
    }
    protocol::LoadedReply loaded{};
    if (kind != static_cast<std::uint32_t>(protocol::Kind::Loaded) || reply.size() != sizeof loaded) {
        process->end(true);
        *why = "its drawing process answered out of turn";
        return nullptr;
    }
    std::memcpy(&loaded, reply.data(), sizeof loaded);
    process->info_ = {static_cast<std::size_t>(loaded.frames), loaded.frameRate, static_cast<std::size_t>(loaded.width),
                      static_cast<std::size_t>(loaded.height)};
    return process;
}

// A process with failure_ set has already been through end(), and its number may belong to another
// process by now, so it is not signalled again.
VectorAnimationProcess::~VectorAnimationProcess() {
    {
        platform::MutexLock lock(mutex_);
        if (pid_ > 0 && failure_.empty()) end(true);
    }
    closeQuietly(socket_);
    closeQuietly(pidfd_);
    if (buffer_) munmap(const_cast<std::uint8_t*>(buffer_), protocol::kFrameBufferBytes);
}

// Sends all the bytes or returns false. After false a part of the message may be on its way, so
// the stream cannot be used again and callers turn to lost().
bool VectorAnimationProcess::send(const void* data, std::size_t size, double deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a child that has ended would raise SIGPIPE, which by
        // default ends the host.
        ssize_t n = ::send(socket_, bytes, size, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{socket_, POLLOUT, 0};
            // A hang-up or socket error also makes poll return above 0; the next send then reports
            // it.
            if (poll(&writable, 1, millisecondsUntil(deadline)) > 0 || errno == EINTR) continue;
        }
        return false;
    }
    return true;
}

// Reads the header, then as many payload bytes as it announces, with the same loop for both; have
// counts the bytes of the current part. kind is set only once the whole message is in.
bool VectorAnimationProcess::receive(std::uint32_t& kind, std::string& payload, double deadline) {
    protocol::Header header{};
    std::size_t have = 0;
    bool headerRead = false;
    payload.clear();
    for (;;) {
        char* into = headerRead ? payload.data() + have : reinterpret_cast<char*>(&header) + have;
        std::size_t want = (headerRead ? payload.size() : sizeof header) - have;
        // Tested before recv, so an empty payload ends the loop here: a recv of zero bytes would
        // return 0 and look like the end of the process.
        if (want == 0) {
            if (headerRead) break;
            // The length comes from the other process, so it is bounded before it decides an
            // allocation.
            if (header.length > protocol::kMaxMessage) return false;
            headerRead = true;
            have = 0;
            payload.resize(header.length);
            continue;
        }
        ssize_t n = ::recv(socket_, into, want, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;  // the process ended
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd readable{socket_, POLLIN, 0};
        int ready = poll(&readable, 1, millisecondsUntil(deadline));
        if (ready == 0) return false;  // the deadline passed
        if (ready < 0 && errno != EINTR) return false;
    }
    kind = static_cast<std::uint32_t>(header.kind);
    return true;
}

// Needs the mutex held. The first failure stays: a second call returns its text without signalling
// or waiting. With kill false, the child is expected to be ending already.
std::string VectorAnimationProcess::end(bool kill) {
    if (!failure_.empty()) return failure_;
    if (kill) {
#ifdef SYS_pidfd_send_signal
        // The descriptor names this very process, while a bare number could have been reused.
        if (pidfd_ < 0 || syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0) ::kill(pid_, SIGKILL);
#else
        ::kill(pid_, SIGKILL);
#endif
    }
    // Collected as soon as it is gone (a killed process is gone within
    // milliseconds; one that ended of itself already is). A host that
    // ignores SIGCHLD has its children collected for it: then there is no
    // status to read.
    int status = 0;
    bool collected = false;
    const double deadline = now() + 5;
    while (!collected) {
        // Does not block, so the five-second limit holds even if the child does not go away.
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            collected = true;
        } else if (got < 0 && errno != EINTR) {
            break;
        } else if (now() >= deadline) {
            break;
        } else if (pidfd_ >= 0) {
            // A process descriptor becomes readable when its process ends, so this wakes at once.
            pollfd gone{pidfd_, POLLIN, 0};
            poll(&gone, 1, millisecondsUntil(deadline));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Tested first, so that our own SIGKILL is not reported as a crash. Otherwise the status
    // decides: a child ended by signal 11 gives "signal 11" and its description, one that exits
    // with an ordinary status gives that number.
    if (kill) {
        failure_ = "its drawing process was stopped";
    } else if (collected && WIFEXITED(status) && WEXITSTATUS(status) == protocol::kExitOutOfMemory) {
        failure_ = "ran out of memory (its drawing process may use " + std::to_string(addressSpace_) + " MiB)";
    } else if (collected && WIFSIGNALED(status)) {
        // The description in English, as log lines are, whatever the locale.
        const char* name = sigdescr_np(WTERMSIG(status));
        failure_ = "ended its drawing process (signal " + std::to_string(WTERMSIG(status)) + ", " +
                   (name ? name : "unknown") + ")";
    } else if (collected && WIFEXITED(status)) {
        failure_ = "ended its drawing process (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else {
        failure_ = "ended its drawing process";
    }
    return failure_;
}

std::string VectorAnimationProcess::lost(const std::string& late) {
    // The process ended of itself when its end of the socket closed (and
    // said nothing more); otherwise it is out of time, and stopped.
    char next = 0;
    pollfd gone{socket_, POLLIN, 0};
    // Peeking without waiting tells the cases apart: 0 bytes means the child closed its end, while
    // no data, or a reply that came late, counts as out of time.
    if (poll(&gone, 1, 0) > 0 && recv(socket_, &next, 1, MSG_PEEK) == 0) return end(false);
    end(true);
    // Set after end(), replacing its general text. Set before, it would make end() return at once
    // and leave the child running.
    failure_ = late + " (its drawing process was stopped)";
    return failure_;
}

// The lock covers the whole exchange, since the one socket and the one buffer serve a single frame
// at a time. A failure is final; a refusal concerns this request, and the process stays ready for
// the next.
VectorAnimationProcess::Frame VectorAnimationProcess::draw(std::size_t frame, int width, int height, double seconds) {
    platform::MutexLock lock(mutex_);
    Frame result;
    if (!failure_.empty()) {
        result.failure = failure_;
        return result;
    }
    const double deadline = now() + seconds;
    // A side of 0 becomes 1. The reply is later held to these clamped sizes, not to those the
    // caller passed.
    width = std::clamp(width, 1, protocol::kMaxSide);
    height = std::clamp(height, 1, protocol::kMaxSide);
    struct {
        protocol::Header header;
        protocol::DrawRequest request;
    } message{{protocol::Kind::Draw, sizeof(protocol::DrawRequest)}, {frame, width, height}};
    std::uint32_t kind = 0;
    std::string reply;
    if (!send(&message, sizeof message, deadline) || !receive(kind, reply, deadline)) {
        result.failure = lost("took more than " + platform::format("%.3f", seconds) + " s to draw");
        return result;
    }
    if (kind == static_cast<std::uint32_t>(protocol::Kind::Refused)) {
        result.refusal = reply;
        return result;
    }
    protocol::DrawnReply drawn{};
    if (kind != static_cast<std::uint32_t>(protocol::Kind::Drawn) || reply.size() != sizeof drawn) {
        end(true);
        failure_ = result.failure = "its drawing process answered out of turn";
        return result;
    }
    std::memcpy(&drawn, reply.data(), sizeof drawn);
    // These sizes decide how far the buffer is read, so they are checked before any pixel is
    // copied. A frame smaller than asked is accepted, a larger one is not.
    if (drawn.width < 1 || drawn.height < 1 || drawn.width > width || drawn.height > height) {
        end(true);
        failure_ = result.failure = "its drawing process answered out of turn";
        return result;
    }
    auto bitmap = platform::ui::Bitmap::make(drawn.width, drawn.height);
    if (!bitmap || bitmap->pixelWidth() == 0) return result;
    // The pages read go back to the drawing process as the copy goes on
    // (a megabyte at a time): the application keeps only the frames it
    // shows, not a third copy of one.
    const std::size_t row = static_cast<std::size_t>(drawn.width) * 4;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t released = 0;
    // The mapping is shared, so this drops the pages from this process without erasing the frame
    // in the memory file. Callers pass whole pages, which keeps the start aligned as madvise
    // requires.
    auto release = [&](std::size_t upTo) {
        if (upTo > released) madvise(const_cast<std::uint8_t*>(buffer_) + released, upTo - released, MADV_DONTNEED);
        released = std::max(released, upTo);
    };
    // Rows lie end to end in the buffer, four bytes a pixel, but may be further apart in the
    // bitmap, so each is copied by itself.
    for (int y = 0; y < drawn.height; ++y) {
        std::memcpy(bitmap->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap->stride()),
                    buffer_ + static_cast<std::size_t>(y) * row, row);
        const std::size_t copied = static_cast<std::size_t>(y + 1) * row;
        // Rounded down, as the last page may still hold bytes to copy. At width 1000 a row is 4000
        // bytes: after 263 rows 1,052,000 are copied, and with 4096-byte pages 1,048,576 are
        // released.
        if (copied - released >= (1u << 20)) release(copied / page * page);
    }
    // Rounded up to take in the last, partly filled page: ten such rows are 40,000 bytes and
    // release 40,960.
    release((row * static_cast<std::size_t>(drawn.height) + page - 1) / page * page);
    bitmap->markDirty();
    result.bitmap = std::move(bitmap);
    return result;
}

}  // namespace orvo::detail
