// GIF through giflib, record by record: the logical screen is checked when
// the file is opened and each frame's descriptor before its pixels are read
// (with the canvases handed out so far against the pixels the frames draw
// and the file's size), so a file declaring a huge canvas or thousands of
// frames costs nothing; the canvas is made for the first frame that passes.
// Frames are composed onto the canvas as the graphics control extension says
// (transparency, disposal to background or to the previous canvas); each
// result is one full-canvas bitmap with the frame's delay.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/image/ImageDecoder.h"

namespace platform::ui::detail {
namespace {

struct Reader {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int length) {
    auto* r = static_cast<Reader*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), r->data.size() - r->pos);
    std::memcpy(out, r->data.data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        if (gif) {
            int err = 0;
            DGifCloseFile(gif, &err);
        }
    }
};

std::string gifMessage(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown error";
}

// Checks a frame's descriptor before its pixels are read: the frame count,
// its size, and the pixels the frames decode and draw so far (decoded and
// drawn count this one in) against the limits and the file's size.
bool admitFrame(const GifImageDesc& desc, std::size_t framesSoFar, int W, int H, std::size_t fileSize,
                const DecodeLimits& limits, std::uint64_t& decoded, std::uint64_t& drawn, platform::ErrorPtr* error) {
    const std::uint64_t canvasPixels = static_cast<std::uint64_t>(W) * H;
    const int fw = desc.Width, fh = desc.Height;
    if (static_cast<int>(framesSoFar) >= limits.maxFrames) {
        setImageError(error, ImageErrorCode::TooManyFrames,
                      "GIF holds more than " + std::to_string(limits.maxFrames) + " frames.");
        return false;
    }
    if ((framesSoFar + 1) * canvasPixels > limits.maxTotalPixels) {
        setImageError(error, ImageErrorCode::TooLarge, "GIF frames together exceed the decoder's pixel limit.");
        return false;
    }
    if (fw <= 0 || fh <= 0 || fw > limits.maxDimension || fh > limits.maxDimension) {
        setImageError(error, fw <= 0 || fh <= 0 ? ImageErrorCode::Corrupt : ImageErrorCode::TooLarge,
                      "GIF frame declares " + std::to_string(fw) + " x " + std::to_string(fh) + " pixels.");
        return false;
    }
    decoded += static_cast<std::uint64_t>(fw) * fh;
    if (decoded > limits.maxTotalPixels) {
        setImageError(error, ImageErrorCode::TooLarge, "GIF frames together exceed the decoder's pixel limit.");
        return false;
    }
    auto overlap = [](int at, int length, int size) {
        return static_cast<std::uint64_t>(std::max(0, std::min(at + length, size) - std::max(at, 0)));
    };
    drawn += overlap(desc.Left, fw, W) * overlap(desc.Top, fh, H);
    if (!checkOutput("GIF", (framesSoFar + 1) * canvasPixels, drawn, fileSize, limits, error)) return false;
    return true;
}

// Reads one extension record: a graphics control block goes to gcb, the
// repeat count of a looping animation to loopCount. False on a read error.
bool readExtension(GifFileType* gif, GraphicsControlBlock& gcb, int& loopCount) {
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
    } else if (code == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11 &&
               std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
        // The file counts repeats after the first play; 0 is forever.
        if (ext && ext[0] >= 3 && ext[1] == 1) {
            int repeats = ext[2] | (ext[3] << 8);
            loopCount = repeats == 0 ? 0 : repeats + 1;
        }
    }
    while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
    }
    return true;
}

// Reads the colour indices of the current frame, fw x fh, row by row in the
// order the file stores them. False on a read error.
bool readFrameIndices(GifFileType* gif, int fw, int fh, bool interlaced, std::vector<GifByteType>& indices) {
    indices.assign(static_cast<std::size_t>(fw) * fh, 0);
    auto readRow = [&](int y) {
        return DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * fw, fw) != GIF_ERROR;
    };
    if (interlaced) {
        static const int offsets[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = offsets[pass]; y < fh; y += steps[pass]) {
                if (!readRow(y)) return false;
            }
        }
    } else {
        for (int y = 0; y < fh; ++y) {
            if (!readRow(y)) return false;
        }
    }
    return true;
}

// Draws a frame's pixels onto the W x H straight-RGBA canvas, leaving its
// transparent ones and whatever falls outside the canvas.
void drawFrame(std::vector<std::uint8_t>& canvas, int W, int H, const GifImageDesc& desc,
               const std::vector<GifByteType>& indices, const ColorMapObject* map, int transparent) {
    const int fw = desc.Width, fh = desc.Height;
    for (int y = 0; y < fh; ++y) {
        int cy = desc.Top + y;
        if (cy < 0 || cy >= H) continue;
        for (int x = 0; x < fw; ++x) {
            int cx = desc.Left + x;
            if (cx < 0 || cx >= W) continue;
            int index = indices[static_cast<std::size_t>(y) * fw + x];
            if (index == transparent) continue;
            std::uint8_t* px = canvas.data() + (static_cast<std::size_t>(cy) * W + cx) * 4;
            if (map && index < map->ColorCount) {
                px[0] = map->Colors[index].Red;
                px[1] = map->Colors[index].Green;
                px[2] = map->Colors[index].Blue;
            } else {
                px[0] = px[1] = px[2] = 0;
            }
            px[3] = 255;
        }
    }
}

// Clears the frame's rectangle of the canvas to transparent.
void clearFrameArea(std::vector<std::uint8_t>& canvas, int W, int H, const GifImageDesc& desc) {
    for (int y = std::max(0, desc.Top); y < std::min(H, desc.Top + desc.Height); ++y) {
        for (int x = std::max(0, desc.Left); x < std::min(W, desc.Left + desc.Width); ++x) {
            std::memset(canvas.data() + (static_cast<std::size_t>(y) * W + x) * 4, 0, 4);
        }
    }
}

}  // namespace

std::optional<DecodedImage> decodeGIF(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                      platform::ErrorPtr* error) {
    Reader reader{data};
    int openError = 0;
    GifFileType* gif = DGifOpen(&reader, readBytes, &openError);
    if (!gif) {
        setImageError(error, ImageErrorCode::Corrupt, "GIF header is unreadable: " + gifMessage(openError));
        return std::nullopt;
    }
    GifCloser closer{gif};
    const int W = gif->SWidth, H = gif->SHeight;
    if (!checkDeclaredSize("GIF", static_cast<std::uint64_t>(std::max(W, 0)),
                           static_cast<std::uint64_t>(std::max(H, 0)), limits, error)) {
        return std::nullopt;
    }
    const std::uint64_t canvasPixels = static_cast<std::uint64_t>(W) * H;

    DecodedImage out;
    out.format = ImageFormat::GIF;
    std::vector<std::uint8_t> canvas;  // straight RGBA, made for the first frame
    std::uint64_t drawn = 0;           // pixels the frames draw on the canvas
    std::uint64_t decoded = 0;         // pixels of the frames, on the canvas or not
    std::vector<std::uint8_t> previous;
    std::vector<GifByteType> indices;
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};

    auto corrupt = [&](const std::string& what) {
        setImageError(error, ImageErrorCode::Corrupt, "GIF data is truncated or corrupt (" + what + ").");
        return std::nullopt;
    };

    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // A file that ends after a complete frame, without its trailer,
            // is read as far as it goes; anything cut inside a frame is not.
            if (!out.frames.empty() && reader.pos >= data.size()) break;
            return corrupt(gifMessage(gif->Error));
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            if (!readExtension(gif, gcb, out.loopCount)) return corrupt(gifMessage(gif->Error));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) return corrupt(gifMessage(gif->Error));
        const GifImageDesc& desc = gif->Image;
        if (!admitFrame(desc, out.frames.size(), W, H, data.size(), limits, decoded, drawn, error)) return std::nullopt;
        const int fw = desc.Width, fh = desc.Height;
        if (canvas.empty()) canvas.assign(canvasPixels * 4, 0);
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!readFrameIndices(gif, fw, fh, desc.Interlace, indices)) return corrupt(gifMessage(gif->Error));
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) previous = canvas;
        drawFrame(canvas, W, H, desc, indices, map, gcb.TransparentColor);
        auto bitmap = bitmapFromRGBA(canvas.data(), W, H, scale, false);
        if (!bitmap) {
            setImageError(error, ImageErrorCode::TooLarge, "GIF canvas is too large for a bitmap.");
            return std::nullopt;
        }
        out.frames.push_back(std::move(bitmap));
        out.delays.push_back(gcb.DelayTime / 100.0);

        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            clearFrameArea(canvas, W, H, desc);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS && !previous.empty()) {
            canvas.swap(previous);
        }
        gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
    if (out.frames.empty()) {
        setImageError(error, ImageErrorCode::NoFrames, "GIF holds no image.");
        return std::nullopt;
    }
    if (out.frames.size() == 1) out.delays.clear();
    return out;
}

}  // namespace platform::ui::detail
