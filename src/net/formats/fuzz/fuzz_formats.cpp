// libFuzzer targets of the shared formats, one chosen at build time with NET_FORMATS_TARGET:
//   0 json      a text that reads, written and read again, gives the same value
//   1 releases  the release chosen over any JSON only ever holds a safe version and safe addresses
//   2 unpack    a frame unpacks to its stated size or to nothing; packing the input round-trips
//   3 prefix    the same against a reference cut from the input's front
// Built and run by scripts/fuzz-net.sh, never by the normal build.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <zstd.h>

#include "net/formats/json.hpp"
#include "net/formats/pack.hpp"
#include "net/formats/releases.hpp"
#include "platform/web_address.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_formats: %s\n", what);
    std::abort();
}

bool has_nan(const net::Json& j) {
    if (j.kind == net::Json::Kind::number && std::isnan(j.number)) return true;
    for (const auto& i : j.items)
        if (has_nan(i)) return true;
    for (const auto& m : j.members)
        if (has_nan(m.second)) return true;
    return false;
}

void json(std::string_view text) {
    const auto v = net::parse_json(text);
    // The writer gives NaN as C does ("nan"), which no JSON reader takes; the program never builds one.
    if (!v || has_nan(*v)) return;
    const std::string written = v->write();
    const auto again = net::parse_json(written);
    if (!again) fail("a value's own text doesn't read");
    if (!(*again == *v)) fail("a value's own text reads as another value");
    if (again->write() != written) fail("writing is not stable");
}

void releases(std::string_view text) {
    static const char* running[] = {"0.2.1", "0.0.0-a", "1.2.0-beta.1", "", "9"};
    const auto list = net::parse_json(text);
    if (!list) return;
    const auto r = net::pick_release(*list, running[text.size() % 5]);
    if (!r) return;
    if (r->version.size() > 64 || r->version.find_first_of("/\\ \"'") != std::string::npos) fail("unsafe version");
    for (const std::string* url : {&r->page_url, &r->download_url, &r->signature_url})
        if (!url->empty() && !platform::is_safe_web_address(*url)) fail("unsafe address");
    if (!r->asset_name.empty() &&
        (r->asset_name != net::release_asset_name(r->version) || r->download_url.empty() || r->signature_url.empty() ||
         r->size == 0))
        fail("an installable asset without its parts");
}

void check_unpacked(std::span<const std::uint8_t> frame, const std::optional<std::vector<std::uint8_t>>& out) {
    if (out && out->size() != ZSTD_getFrameContentSize(frame.data(), frame.size())) fail("unpacked to another size");
}

void unpack(std::span<const std::uint8_t> data) {
    check_unpacked(data, net::decompress(data, 16 << 20));
    const auto frame = net::compress(data, 3);
    const auto back = net::decompress(frame, data.size());
    if (!back || !std::equal(back->begin(), back->end(), data.begin(), data.end())) fail("packing doesn't round-trip");
}

void prefix(std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    const std::size_t cut = std::min<std::size_t>(std::size_t(data[0]) * 16, data.size() - 1);
    const auto reference = data.subspan(1, cut);
    const auto frame = data.subspan(1 + cut);
    check_unpacked(frame, net::decompress_with_prefix(frame, reference, 16 << 20));
    const auto packed = net::compress_with_prefix(frame, reference, 3);
    const auto back = net::decompress_with_prefix(packed, reference, frame.size());
    if (!back || !std::equal(back->begin(), back->end(), frame.begin(), frame.end())) fail("prefix packing doesn't round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    switch (NET_FORMATS_TARGET) {
    case 0: json(text); break;
    case 1: releases(text); break;
    case 2: unpack({data, size}); break;
    case 3: prefix({data, size}); break;
    }
    return 0;
}
