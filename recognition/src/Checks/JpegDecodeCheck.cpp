#include "recognition/src/Checks/JpegDecodeCheck.h"

#include "recognition/src/ForEachChunk.h"
#include "recognition/src/MpfIndex.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include <jerror.h>

namespace FileInf {

namespace {

// The bytes handed to the decoder at a time.
constexpr std::uint64_t kPieceBytes = 1u << 20;

// Why a decode stopped before its end of image.
enum class Stop : std::uint8_t { None, CutShort, Unreadable, CorruptData, Error, Bound, Cancelled };

// One component's coefficient array, as the decoder asks for it. A progressive picture's
// arrays keep every block (its later scans refine what the earlier ones decoded); a
// sequential picture's hand out one scratch row for every row, as nothing reads a block
// back once it is decoded.
struct BlockArray {
    JDIMENSION blocksPerRow = 0;
    JDIMENSION rows = 0;
    JDIMENSION maxAccess = 0;
    bool kept = false;
    JBLOCKROW* rowPointers = nullptr;
};

// Everything a decode touches. It lives in the frame that calls decode, so a longjmp out
// of libjpeg skips no destructor; the vectors are resized only outside libjpeg's frames or
// where a failure is turned into an error without an exception leaving the callback.
struct DecodeState {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;

    Utils::DataView* view = nullptr;
    std::uint64_t length = 0;
    std::uint64_t next = 0;     // the offset of the next piece
    std::uint64_t pieceEnd = 0; // the offset past the piece in the decoder's hands
    const std::atomic<bool>* cancel = nullptr;

    Stop stop = Stop::None;
    int messageCode = 0;
    std::uint64_t failedAt = 0;

    std::array<BlockArray, MAX_COMPONENTS> arrays{};
    int arrayCount = 0;
    std::uint64_t requestedBlocks = 0;
    JDIMENSION widestRow = 0;
    std::vector<JCOEF> kept;
    std::vector<JBLOCKROW> pointers;
    std::uint64_t blockVisits = 0;
    std::uint64_t maxBlockVisits = 0;
    void (*realizeOriginal)(j_common_ptr) = nullptr;
};

DecodeState& stateOf(j_common_ptr info)
{
    return *static_cast<DecodeState*>(info->client_data);
}

// The scratch row of sequential pictures, kept by each thread from one decode to the next:
// a new one each time would cost fresh pages for every picture.
std::vector<JCOEF>& scratchRow()
{
    thread_local std::vector<JCOEF> row;
    return row;
}

// Where the decoder stood: the bytes it has taken from the pieces handed to it.
std::uint64_t consumed(const DecodeState& state)
{
    const std::uint64_t left = state.source.bytes_in_buffer;
    return state.pieceEnd - std::min<std::uint64_t>(left, state.pieceEnd);
}

[[noreturn]] void stopWith(j_common_ptr info, Stop stop, std::uint64_t at, int code)
{
    DecodeState& state = stateOf(info);
    if (state.stop == Stop::None) {
        state.stop = stop;
        state.failedAt = at;
        state.messageCode = code;
    }
    std::longjmp(state.jump, 1);
}

void onError(j_common_ptr info)
{
    stopWith(info, Stop::Error, consumed(stateOf(info)), info->err->msg_code);
}

// Warnings that say nothing of the picture's data.
bool isHarmlessWarning(int code)
{
    return code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC || code == JWRN_TOO_MUCH_DATA;
}

void onMessage(j_common_ptr info, int level)
{
    // Level -1 is a warning; the others are traces.
    if (level < 0 && !isHarmlessWarning(info->err->msg_code))
        stopWith(info, Stop::CorruptData, consumed(stateOf(info)), info->err->msg_code);
}

void onOutput(j_common_ptr) {}

void onInit(j_decompress_ptr) {}
void onTerm(j_decompress_ptr) {}

boolean onFill(j_decompress_ptr info)
{
    DecodeState& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    const auto common = reinterpret_cast<j_common_ptr>(info);
    if (state.cancel && state.cancel->load(std::memory_order_relaxed))
        stopWith(common, Stop::Cancelled, state.next, 0);
    if (state.next >= state.length)
        stopWith(common, Stop::CutShort, state.length, 0);
    // A piece never crosses a chunk of the view, so that the view serves it without a copy.
    std::uint64_t piece = std::min(state.length - state.next, kPieceBytes);
    const std::uint32_t chunk = state.view->getChunkSize();
    if (chunk != 0) {
        const std::uint64_t chunkStart = state.view->alignToChunk(state.next);
        const std::uint64_t into = state.next - chunkStart;
        if (into < chunk)
            piece = std::min(piece, chunk - into);
    }
    const std::uint8_t* data = state.view->getData(state.next, static_cast<std::uint32_t>(piece));
    if (!data)
        stopWith(common, Stop::Unreadable, state.next, 0);
    state.source.next_input_byte = data;
    state.source.bytes_in_buffer = static_cast<std::size_t>(piece);
    state.next += piece;
    state.pieceEnd = state.next;
    return TRUE;
}

void onSkip(j_decompress_ptr info, long count)
{
    DecodeState& state = stateOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0)
        return;
    const auto bytes = static_cast<std::uint64_t>(count);
    if (bytes <= state.source.bytes_in_buffer) {
        state.source.next_input_byte += bytes;
        state.source.bytes_in_buffer -= static_cast<std::size_t>(bytes);
        return;
    }
    // The rest lies past the piece: the next one is read from there (and a skip past the
    // picture's bytes leaves it cut short).
    const std::uint64_t beyond = bytes - state.source.bytes_in_buffer;
    state.next = beyond > state.length - std::min(state.length, state.next) ? state.length : state.next + beyond;
    state.pieceEnd = state.next;
    state.source.bytes_in_buffer = 0;
}

void onProgress(j_common_ptr common)
{
    DecodeState& state = stateOf(common);
    if (state.cancel && state.cancel->load(std::memory_order_relaxed))
        stopWith(common, Stop::Cancelled, consumed(state), 0);
    const jpeg_decompress_struct& info = state.info;
    if (info.input_scan_number > JpegDecodeCheck::kMaxScans)
        stopWith(common, Stop::Bound, consumed(state), 0);
    // One call per row of MCUs that the next step decodes.
    for (int i = 0; i < info.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* component = info.cur_comp_info[i];
        if (component)
            state.blockVisits += std::uint64_t{component->width_in_blocks} * component->v_samp_factor;
    }
    if (state.blockVisits > state.maxBlockVisits)
        stopWith(common, Stop::Bound, consumed(state), 0);
}

jvirt_barray_ptr onRequestBlocks(j_common_ptr common, int, boolean, JDIMENSION blocksPerRow, JDIMENSION rows,
                                 JDIMENSION maxAccess)
{
    DecodeState& state = stateOf(common);
    if (state.arrayCount >= MAX_COMPONENTS)
        stopWith(common, Stop::Error, consumed(state), JERR_BAD_VIRTUAL_ACCESS);
    BlockArray& array = state.arrays[static_cast<std::size_t>(state.arrayCount++)];
    array.blocksPerRow = blocksPerRow;
    array.rows = rows;
    array.maxAccess = std::max<JDIMENSION>(maxAccess, 1);
    array.kept = state.info.progressive_mode != 0;
    state.widestRow = std::max(state.widestRow, blocksPerRow);
    if (array.kept) {
        state.requestedBlocks += std::uint64_t{blocksPerRow} * rows;
        if (state.requestedBlocks > JpegDecodeCheck::kMaxCoefficientBytes / sizeof(JBLOCK))
            stopWith(common, Stop::Bound, consumed(state), 0);
    }
    return reinterpret_cast<jvirt_barray_ptr>(&array);
}

// Sizes the storage; false when it cannot be had.
bool allocateBlocks(DecodeState& state)
{
    try {
        std::size_t rowCount = 0;
        for (int i = 0; i < state.arrayCount; ++i) {
            const BlockArray& array = state.arrays[static_cast<std::size_t>(i)];
            rowCount += array.kept ? array.rows : array.maxAccess;
        }
        state.pointers.assign(rowCount, nullptr);
        if (state.requestedBlocks != 0)
            state.kept.assign(static_cast<std::size_t>(state.requestedBlocks) * DCTSIZE2, 0);
        std::vector<JCOEF>& scratch = scratchRow();
        if (scratch.size() < std::size_t{state.widestRow} * DCTSIZE2)
            scratch.resize(std::size_t{state.widestRow} * DCTSIZE2);
        std::size_t pointer = 0;
        std::size_t block = 0;
        for (int i = 0; i < state.arrayCount; ++i) {
            BlockArray& array = state.arrays[static_cast<std::size_t>(i)];
            array.rowPointers = state.pointers.data() + pointer;
            if (array.kept) {
                for (JDIMENSION row = 0; row < array.rows; ++row, block += array.blocksPerRow)
                    state.pointers[pointer++] = reinterpret_cast<JBLOCKROW>(state.kept.data() + block * DCTSIZE2);
            } else {
                for (JDIMENSION row = 0; row < array.maxAccess; ++row)
                    state.pointers[pointer++] = reinterpret_cast<JBLOCKROW>(scratch.data());
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void onRealize(j_common_ptr common)
{
    DecodeState& state = stateOf(common);
    state.realizeOriginal(common);
    if (!allocateBlocks(state))
        stopWith(common, Stop::Bound, consumed(state), 0);
}

JBLOCKARRAY onAccessBlocks(j_common_ptr common, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count, boolean)
{
    const BlockArray& array = *reinterpret_cast<BlockArray*>(handle);
    if (count > array.maxAccess || start > array.rows || count > array.rows - start || !array.rowPointers)
        stopWith(common, Stop::Error, consumed(stateOf(common)), JERR_BAD_VIRTUAL_ACCESS);
    return array.kept ? array.rowPointers + start : array.rowPointers;
}

// Errors that say the decoder cannot read such a picture, not that the picture is damaged.
bool isUnsupported(int code)
{
    return code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED || code == JERR_NOT_COMPILED ||
           code == JERR_NOTIMPL || code == JERR_ARITH_NOTIMPL || code == JERR_EMPTY_IMAGE ||
           code == JERR_IMAGE_TOO_BIG || code == JERR_WIDTH_OVERFLOW || code == JERR_OUT_OF_MEMORY;
}

// Decodes up to the end of image; false when a stop was recorded. Nothing here has a
// destructor: libjpeg's errors leave through longjmp.
bool decode(DecodeState& state)
{
    jpeg_decompress_struct& info = state.info;
    info.err = jpeg_std_error(&state.error);
    state.error.error_exit = onError;
    state.error.emit_message = onMessage;
    state.error.output_message = onOutput;
    if (setjmp(state.jump))
        return false;
    jpeg_create_decompress(&info);
    state.created = true;
    info.client_data = &state;
    state.source.init_source = onInit;
    state.source.fill_input_buffer = onFill;
    state.source.skip_input_data = onSkip;
    state.source.resync_to_restart = jpeg_resync_to_restart;
    state.source.term_source = onTerm;
    state.source.bytes_in_buffer = 0;
    state.source.next_input_byte = nullptr;
    info.src = &state.source;
    state.progress.progress_monitor = onProgress;
    info.progress = &state.progress;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        stopWith(reinterpret_cast<j_common_ptr>(&info), Stop::Error, consumed(state), JERR_NO_IMAGE);
    // The blocks of one pass over the picture, as its components' sizes give them.
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& component = info.comp_info[i];
        blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
    }
    state.maxBlockVisits = JpegDecodeCheck::kMaxPasses * (blocks + 1);
    state.realizeOriginal = info.mem->realize_virt_arrays;
    info.mem->request_virt_barray = onRequestBlocks;
    info.mem->realize_virt_arrays = onRealize;
    info.mem->access_virt_barray = onAccessBlocks;
    if (!jpeg_read_coefficients(&info))
        stopWith(reinterpret_cast<j_common_ptr>(&info), Stop::Error, consumed(state), JERR_CANT_SUSPEND);
    jpeg_finish_decompress(&info);
    return true;
}

IntegrityOutcome outcomeOf(const DecodeState& state)
{
    switch (state.stop) {
    case Stop::None:
        return IntegrityOutcome::proven();
    case Stop::CutShort:
        return IntegrityOutcome::contradicted(state.failedAt, "its picture data end before its end of image");
    case Stop::Unreadable:
        return IntegrityOutcome::contradicted(state.failedAt, "its picture data cannot be read");
    case Stop::CorruptData:
        return IntegrityOutcome::contradicted(state.failedAt, "its picture data do not decode");
    case Stop::Error:
        if (isUnsupported(state.messageCode))
            return IntegrityOutcome::silent("the decoder does not read its kind of picture");
        return IntegrityOutcome::contradicted(state.failedAt, "its markers do not make a picture that decodes");
    case Stop::Bound:
        return IntegrityOutcome::silent("the picture is too large to decode here");
    case Stop::Cancelled:
        return IntegrityOutcome::silent("the check was cancelled");
    }
    return IntegrityOutcome::silent(nullptr);
}

// One picture's decode: its outcome and, when it decoded, the offset past its end of image.
struct Decoded {
    IntegrityOutcome outcome;
    std::uint64_t end = 0;
};

// The picture whose start of image stands at `start`, decoded from bytes before `limit`.
Decoded decodeImage(Utils::DataView& view, std::uint64_t start, std::uint64_t limit, const std::atomic<bool>* cancel)
{
    DecodeState state;
    state.view = &view;
    state.length = limit;
    state.next = start;
    state.pieceEnd = start;
    state.cancel = cancel;
    const bool decoded = decode(state);
    const std::uint64_t end = decoded ? consumed(state) : 0;
    if (state.created)
        jpeg_destroy_decompress(&state.info);
    if (decoded)
        state.stop = Stop::None;
    else if (state.stop == Stop::None)
        state.stop = Stop::Error;
    return {outcomeOf(state), end};
}

// Whether [from, to) holds only fill bytes (00 or FF) and repeated end-of-image markers, as
// writers pad between images or close a picture twice.
bool isPadding(Utils::DataView& view, std::uint64_t from, std::uint64_t to)
{
    bool padding = true;
    bool afterFill = false;
    const bool read = forEachChunk(view, from, to, [&](const std::uint8_t* data, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count && padding; ++i) {
            padding = data[i] == 0x00 || data[i] == 0xFF || (data[i] == 0xD9 && afterFill);
            afterFill = data[i] == 0xFF;
        }
        return padding;
    });
    return read && padding;
}

// The bytes behind the primary picture's end of image: seen only where the picture's own
// multi-picture index names images there, each of which decodes at its offset within its
// size, the last one ending with the file.
IntegrityOutcome checkNamedImages(Utils::DataView& view, std::uint64_t primaryEnd, std::uint64_t length,
                                  const std::atomic<bool>* cancel)
{
    const std::uint64_t segment = MpfIndex::findSegment(view, 0, primaryEnd);
    const std::vector<MpfIndex::Image> images =
        segment == 0 ? std::vector<MpfIndex::Image>{} : MpfIndex::imagesAfterPrimary(view, segment);
    if (images.empty()) {
        if (isPadding(view, primaryEnd, length))
            return IntegrityOutcome::proven();
        return IntegrityOutcome::silent("bytes follow its end of image that no index of its own names");
    }
    std::uint64_t cursor = primaryEnd;
    for (const MpfIndex::Image& image : images) {
        if (image.offset < cursor)
            return IntegrityOutcome::silent("its index names images that overlap");
        if (image.offset >= length || image.size > length - image.offset)
            return IntegrityOutcome::contradicted(std::min(image.offset, length),
                                                  "an image its index names reaches past its end");
        if (!isPadding(view, cursor, image.offset))
            return IntegrityOutcome::silent("bytes between its images are none its index names");
        const std::uint64_t imageEnd = image.offset + image.size;
        const Decoded decoded = decodeImage(view, image.offset, imageEnd, cancel);
        if (decoded.outcome.verdict != IntegrityVerdict::Proven)
            return decoded.outcome;
        if (!isPadding(view, decoded.end, imageEnd))
            return IntegrityOutcome::silent("bytes follow an image's end of image within its named size");
        cursor = imageEnd;
    }
    if (cursor != length)
        return IntegrityOutcome::silent("bytes follow the last image its index names");
    return IntegrityOutcome::proven();
}

} // namespace

IntegrityOutcome JpegDecodeCheck::check(Utils::DataView& view, std::uint64_t length, const std::atomic<bool>* cancel)
{
    const Decoded primary = decodeImage(view, 0, length, cancel);
    if (primary.outcome.verdict != IntegrityVerdict::Proven || primary.end >= length)
        return primary.outcome;
    return checkNamedImages(view, primary.end, length, cancel);
}

} // namespace FileInf
