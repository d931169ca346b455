// zstd one-shot packing: level 3 from every caller, long-distance matching over a 2^27-byte window
// (the largest that zstd's decoder takes with its default limit, so every plain frame unpacks with
// default settings).
#include "net/formats/pack.hpp"

#include <memory>

#include <zstd.h>

namespace net {

namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

std::vector<std::uint8_t> pack(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> reference, int level) {
    // zstd writes into a buffer of its worst-case bound that nothing fills first (filling 28 MiB
    // with zeros cost a tenth of the packing); only the frame is copied out.
    const std::size_t bound = ZSTD_compressBound(bytes.size());
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bound]);
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) return {};
    ZSTD_CCtx* c = cctx.get();
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level))) return {};
    if (reference.empty()) {
        if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 27)))
            return {};
    } else if (ZSTD_isError(ZSTD_CCtx_refPrefix(c, reference.data(), reference.size()))) {
        return {};
    }
    const std::size_t n = ZSTD_compress2(c, buffer.get(), bound, bytes.data(), bytes.size());
    if (ZSTD_isError(n)) return {};
    return std::vector<std::uint8_t>(buffer.get(), buffer.get() + n);
}

// The frame's unpacked size when it states one within limit. A frame without a size and a span
// that is no frame read as the two largest 64-bit values, which no limit admits.
std::optional<std::uint64_t> unpacked_size(std::span<const std::uint8_t> frame, std::uint64_t limit) {
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (limit > ZSTD_CONTENTSIZE_ERROR - 1) limit = ZSTD_CONTENTSIZE_ERROR - 1;
    if (size > limit) return std::nullopt;
    return size;
}

}  // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, int level) {
    return pack(bytes, {}, level);
}

std::vector<std::uint8_t> compress_with_prefix(std::span<const std::uint8_t> bytes,
                                               std::span<const std::uint8_t> reference, int level) {
    return pack(bytes, reference, level);
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> frame, std::uint64_t limit) {
    const auto size = unpacked_size(frame, limit);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> out(*size);
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != out.size()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> decompress_with_prefix(std::span<const std::uint8_t> frame,
                                                                std::span<const std::uint8_t> reference,
                                                                std::uint64_t limit) {
    if (reference.empty()) return decompress(frame, limit);
    const auto size = unpacked_size(frame, limit);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> out(*size);
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (!dctx) return std::nullopt;
    if (ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), reference.data(), reference.size()))) return std::nullopt;
    const std::size_t n = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != out.size()) return std::nullopt;
    return out;
}

}  // namespace net
