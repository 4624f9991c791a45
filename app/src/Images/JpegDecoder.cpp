/*
 * Decodes a JPEG from a file or from memory into a 32-bit image through libjpeg, at a scale of 1,
 * 1/2, 1/4 or 1/8 picked for the box it will be fitted into. Both entry points go through run,
 * which owns the line buffer and the libjpeg state, calls decode and cleans up after it. Errors
 * inside libjpeg jump back to the setjmp in decode, while failed allocations arrive in run as
 * exceptions; both end as Failed with the image cleared.
 */
#include "app/src/Images/JpegDecoder.h"

#include "app/src/Images/ImageData.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace Image {

namespace {

// libjpeg's working memory (coefficient buffers of progressive pictures, mostly) is capped
// at this many bytes: a hostile header cannot make it allocate gigabytes.
constexpr long kMaxWorkingMemory = 384L << 20;

// The base must stay the first member: libjpeg hands back a pointer to it, and onError casts that
// to the whole record to find the jump buffer.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process; the jump
// makes decode return Failed instead.
void onError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

// Replaces libjpeg's printing to standard error; warnings about damaged data are dropped and
// decoding goes on.
void onMessage(j_common_ptr, int) {}
void onOutput(j_common_ptr) {}

// Everything the decode touches after setjmp lives in this plain record, so a longjmp out
// of libjpeg skips no destructor.
struct DecodeState {
    jpeg_decompress_struct info;
    ErrorManager error;
    bool created = false;
};

// Copies one decoded scan line (RGB, CMYK or grey) into row `row` of the image.
void storeLine(const std::uint8_t* line, int components, bool adobeInverted, std::uint8_t* target,
               std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x, target += 4) {
        if (components == 3) {
            target[0] = line[x * 3 + 2];
            target[1] = line[x * 3 + 1];
            target[2] = line[x * 3 + 0];
        } else if (components == 4) {
            // After the inversion below 255 means no ink, which is how Adobe files already store
            // it. Each colour is then darkened by black: cyan 0 and black 55 become 255 and 200,
            // so red is 255 * 200 / 255 = 200.
            unsigned c = line[x * 4], m = line[x * 4 + 1], y = line[x * 4 + 2], k = line[x * 4 + 3];
            if (!adobeInverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            target[0] = static_cast<std::uint8_t>(y * k / 255);
            target[1] = static_cast<std::uint8_t>(m * k / 255);
            target[2] = static_cast<std::uint8_t>(c * k / 255);
        } else {
            target[0] = target[1] = target[2] = line[x];
        }
        target[3] = 0;
    }
}

EImageParseResult decode(DecodeState& state, FILE* file, const std::uint8_t* data, std::size_t size,
                         ImageData& image, const std::atomic<bool>& cancel, std::uint32_t boxWidth,
                         std::uint32_t boxHeight, std::uint64_t maxBytes, std::vector<std::uint8_t>& line)
{
    jpeg_decompress_struct& info = state.info;
    // The handlers and the jump target must be in place before jpeg_create_decompress, which can
    // already report an error through them.
    info.err = jpeg_std_error(&state.error.base);
    state.error.base.error_exit = onError;
    state.error.base.emit_message = onMessage;
    state.error.base.output_message = onOutput;
    if (setjmp(state.error.jump)) {
        image.clear();
        return Failed;
    }
    jpeg_create_decompress(&info);
    state.created = true;
    info.mem->max_memory_to_use = kMaxWorkingMemory;
    if (file)
        jpeg_stdio_src(&info, file);
    else
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0)
        return Failed;

    const std::uint32_t denominator = JpegDecoder::chooseScale(info.image_width, info.image_height, boxWidth, boxHeight);
    info.scale_num = 1;
    info.scale_denom = denominator;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but not into RGB, so both four-ink kinds are taken as CMYK and
    // converted in storeLine.
    info.out_color_space = cmyk ? JCS_CMYK : (info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB);
    jpeg_calc_output_dimensions(&info);
    // Still too large at the chosen scale: try the smaller ones before giving up.
    while (std::uint64_t{info.output_width} * info.output_height * 3 >= maxBytes && info.scale_denom < 8) {
        // For example, 8000 x 6000 needs 144,000,000 bytes at three per pixel; with a limit of
        // 100,000,000 the halved 4000 x 3000 needs 36,000,000 and passes.
        info.scale_denom *= 2;
        jpeg_calc_output_dimensions(&info);
    }
    if (std::uint64_t{info.output_width} * info.output_height * 3 >= maxBytes || info.output_width == 0 ||
        info.output_height == 0)
        return Failed;
    const bool adobeInverted = info.saw_Adobe_marker;
    jpeg_start_decompress(&info);
    const int components = info.output_components;
    image.setSize(info.output_width, info.output_height, 32);
    line.resize(std::size_t{info.output_width} * static_cast<std::size_t>(components));
    while (info.output_scanline < info.output_height) {
        if (cancel.load(std::memory_order_acquire)) {
            image.clear();
            return Failed;
        }
        JSAMPROW rows[1] = {line.data()};
        const std::uint32_t row = info.output_scanline;
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            break;
        storeLine(line.data(), components, adobeInverted, image.getRow(info.output_height - 1 - row), info.output_width);
    }
    // A picture cut short keeps the rows it has (libjpeg fills the rest with grey).
    jpeg_finish_decompress(&info);
    return Success;
}

EImageParseResult run(FILE* file, const std::uint8_t* data, std::size_t size, ImageData& image,
                      const std::atomic<bool>& cancel, std::uint32_t boxWidth, std::uint32_t boxHeight,
                      std::uint64_t maxBytes)
{
    std::vector<std::uint8_t> line;
    DecodeState state{};
    EImageParseResult result = Failed;
    try {
        result = decode(state, file, data, size, image, cancel, boxWidth, boxHeight, maxBytes, line);
    } catch (const std::bad_alloc&) {
        image.clear();
        result = Failed;
    }
    // Reached after success, failure, jump and caught exception alike; the flag avoids destroying
    // a state that jpeg_create_decompress never finished.
    if (state.created)
        jpeg_destroy_decompress(&state.info);
    if (result != Success)
        image.clear();
    return result;
}

} // namespace

std::uint32_t JpegDecoder::chooseScale(std::uint32_t width, std::uint32_t height, std::uint32_t boxWidth,
                                       std::uint32_t boxHeight)
{
    if (boxWidth == 0 || boxHeight == 0 || width == 0 || height == 0)
        return 1;
    const double sx = static_cast<double>(boxWidth) / width;
    const double sy = static_cast<double>(boxHeight) / height;
    const double s = sy < sx ? sy : sx;
    if (s >= 1.0)
        return 1;
    // Twice the fitted size at least, so area averaging still has pixels to average.
    std::uint32_t denominator = 1;
    // Example: 1600 x 1200 into 400 x 400 has s = 0.25; the first test gives 1.0 and doubles to 2,
    // the next gives 2.0 and stops. Decoding yields 800 x 600, twice the fitted 400 x 300.
    while (denominator < 8 && s * 2 * denominator * 2 <= 1.0)
        denominator *= 2;
    return denominator;
}

EImageParseResult JpegDecoder::decodeFile(const std::string& path, ImageData& image, const std::atomic<bool>& cancel,
                                          std::uint32_t boxWidth, std::uint32_t boxHeight, std::uint64_t maxBytes)
{
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return Failed;
    const EImageParseResult result = run(file, nullptr, 0, image, cancel, boxWidth, boxHeight, maxBytes);
    std::fclose(file);
    return result;
}

// The buffer must stay unchanged until the call returns, since jpeg_mem_src reads from it without
// copying.
EImageParseResult JpegDecoder::decodeMemory(const std::uint8_t* data, std::size_t size, ImageData& image,
                                            const std::atomic<bool>& cancel, std::uint32_t boxWidth,
                                            std::uint32_t boxHeight, std::uint64_t maxBytes)
{
    if (!data || size == 0)
        return Failed;
    return run(nullptr, data, size, image, cancel, boxWidth, boxHeight, maxBytes);
}

} // namespace Image
