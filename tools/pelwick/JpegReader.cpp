/*
 * Turns an in-memory JPEG into 8-bit RGB rows through libjpeg. readJpeg owns the libjpeg state and
 * the row buffer, and decode does the work on references to them. libjpeg reports fatal errors
 * through a callback that jumps back into decode, so both a jump and a C++ exception end in
 * readJpeg, which releases the decompressor.
 */
#include "JpegReader.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace Pelwick {

namespace {

// base has to stay the first member: onError casts libjpeg's pointer to it back to the whole
// ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// info still describes the error.
void onError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->text);
    std::longjmp(manager->jump, 1);
}

// Dropping warnings lets decoding go on, so damage that libjpeg only warns about still yields a
// picture.
void onMessage(j_common_ptr, int) {}

struct State {
    jpeg_decompress_struct info;
    ErrorManager error;
    bool created = false;
};

bool decode(State& state, const std::uint8_t* data, std::size_t size, std::uint32_t denominator, RgbPicture& picture,
            std::vector<std::uint8_t>& line, std::string& reason)
{
    jpeg_decompress_struct& info = state.info;
    info.err = jpeg_std_error(&state.error.base);
    state.error.base.error_exit = onError;
    state.error.base.emit_message = onMessage;
    state.error.text[0] = 0;
    // A fatal libjpeg error lands here a second time. The jump runs no destructors, which is why
    // the vector and the state belong to the caller.
    if (setjmp(state.error.jump)) {
        reason = state.error.text;
        return false;
    }
    jpeg_create_decompress(&info);
    state.created = true;
    info.mem->max_memory_to_use = 512L << 20;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK but not CMYK to RGB, so four-channel files are converted in
    // the row loop below.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&info);
    // 20000 x 10000 needs 600,000,000 bytes at scale 1, above 2^28; at 1/2 it needs 150,000,000
    // and the loop stops.
    while (std::uint64_t{info.output_width} * info.output_height * 3 >= RgbPicture::kMaxBytes && info.scale_denom < 8) {
        info.scale_denom *= 2;
        jpeg_calc_output_dimensions(&info);
    }
    if (std::uint64_t{info.output_width} * info.output_height * 3 >= RgbPicture::kMaxBytes) {
        reason = "picture too large";
        return false;
    }
    const bool inverted = info.saw_Adobe_marker;
    jpeg_start_decompress(&info);
    picture.width = info.output_width;
    picture.height = info.output_height;
    picture.pixels.assign(std::size_t{picture.width} * picture.height * 3, 0);
    line.resize(std::size_t{picture.width} * static_cast<std::size_t>(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {line.data()};
        const std::uint32_t row = info.output_scanline;
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            break;
        std::uint8_t* target = picture.pixels.data() + std::size_t{row} * picture.width * 3;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (!cmyk) {
                target[x * 3] = line[x * 3];
                target[x * 3 + 1] = line[x * 3 + 1];
                target[x * 3 + 2] = line[x * 3 + 2];
                continue;
            }
            // From here 255 means no ink. With the marker, c = 200 and k = 100 give 200 * 100 /
            // 255 = 78; without it, stored 55 and 155 are flipped to the same values first.
            unsigned c = line[x * 4], m = line[x * 4 + 1], y = line[x * 4 + 2], k = line[x * 4 + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            target[x * 3] = static_cast<std::uint8_t>(c * k / 255);
            target[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
            target[x * 3 + 2] = static_cast<std::uint8_t>(y * k / 255);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

bool readJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t denominator, RgbPicture& picture,
              std::string& reason)
{
    if (!data || size < 4) {
        reason = "no JPEG data";
        return false;
    }
    std::vector<std::uint8_t> line;
    State state{};
    bool ok = false;
    try {
        ok = decode(state, data, size, denominator, picture, line, reason);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        ok = false;
    }
    // created is set only once jpeg_create_decompress has returned, so a failure inside that call
    // leaves nothing to destroy here.
    if (state.created)
        jpeg_destroy_decompress(&state.info);
    return ok;
}

} // namespace Pelwick
