#include "m3/rom/fuzz/archives.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "m3/rom/crc32.hpp"
#include "m3/rom/inflate.hpp"
#include "m3/rom/zip_reader.hpp"

namespace m3::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

void require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error(what);
}

// zlib's reading of a raw stream, with room for `room` bytes.
struct Zlib {
  enum { ended, refused, too_long } outcome;
  Bytes out;
  std::string message;
};

Zlib zlib_inflate(const std::uint8_t* in, std::size_t n, std::size_t room) {
  Zlib z{Zlib::refused, Bytes(room), ""};
  z_stream s{};
  inflateInit2(&s, -15);
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = uInt(n);
  s.next_out = z.out.data();
  s.avail_out = uInt(room);
  const int r = ::inflate(&s, Z_FINISH);
  z.out.resize(room - s.avail_out);
  if (r == Z_STREAM_END)
    z.outcome = Zlib::ended;
  else if (r != Z_DATA_ERROR && s.avail_out == 0)
    z.outcome = Zlib::too_long;
  if (s.msg) z.message = s.msg;
  inflateEnd(&s);
  return z;
}

// The codes zlib refuses and ours takes: a code of one symbol whose length is above 1.
bool refused_single_code(const Zlib& z) {
  return z.outcome == Zlib::refused &&
         (z.message == "invalid distances set" || z.message == "invalid literal/lengths set");
}

bool starts_with(const Bytes& whole, const Bytes& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A member read, as text: its bytes' size and CRC, or the failure's sentence.
std::string read_outcome(ZipReader& zip, const ZipEntry& e) {
  constexpr std::uint64_t max_size = 16 << 20;
  try {
    const Bytes b = zip.read(e, max_size);
    require(b.size() == e.uncompressed_size, e.base_name + ": read a size other than the directory's");
    require(crc32(b.data(), b.size()) == e.crc, e.base_name + ": read bytes with another CRC");
    return "read " + std::to_string(b.size());
  } catch (const std::runtime_error& x) {
    // A name may hold a NUL, where the exception's text then ends.
    const std::string m = x.what();
    const auto is = [&](const std::string& end) { return m == (e.base_name + end).c_str(); };
    const bool known = is(": zip64 in the zip") || is(": damaged in the zip") || is(": cut short in the zip") ||
                       is(": damaged in the zip (its CRC differs)") ||
                       is(": too big to unpack (over " + std::to_string(max_size) + " bytes)") ||
                       is(": packed in a way this reader can't unpack (method " + std::to_string(e.method) + ")");
    require(known, "a read failed with the text \"" + m + "\"");
    return m;
  }
}

}  // namespace

void check_inflate(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t asked = data[0] | std::size_t(data[1]) << 8;
  const std::uint8_t* in = data + 2;
  const std::size_t n = size - 2;
  // Room for what DEFLATE can make of n bytes, up to 1 MiB, and for one byte above the size asked.
  const std::size_t room = std::max(std::min<std::size_t>(n * 1032 + 259, std::size_t(1) << 20), asked + 1);
  const Zlib z = zlib_inflate(in, n, room);
  Bytes out;

  if (z.outcome == Zlib::ended) {
    const std::size_t len = z.out.size();
    require(inflate(in, n, out, len), "zlib decodes a stream that ours refuses");
    require(out == z.out, "ours decodes to other bytes than zlib");
    require(!inflate(in, n, out, len + 1), "ours takes a size one above the stream's");
    require(len == 0 || !inflate(in, n, out, len - 1), "ours takes a size one below the stream's");
  } else if (z.outcome == Zlib::refused && inflate(in, n, out, z.out.size())) {
    require(refused_single_code(z) && starts_with(out, z.out), "ours takes a stream that zlib refuses: " + z.message);
  }

  if (inflate(in, n, out, asked)) {
    require(out.size() == asked, "ours resized the output");
    const bool same = z.outcome == Zlib::ended && z.out == out;
    require(same || (refused_single_code(z) && starts_with(out, z.out)),
            "ours decodes a stream that zlib reads otherwise: " + z.message);
  } else {
    require(out.size() == asked, "ours resized the output");
  }
}

void check_damaged_deflate(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  static constexpr int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int level = data[0] % 10, strategy = strategies[data[0] / 10 % 5];
  const std::size_t flips = std::min<std::size_t>(data[1] % 4, (size - 2) / 3);
  const std::uint8_t* plain = data + 2 + 3 * flips;
  const std::size_t plain_size = std::min<std::size_t>(size - 2 - 3 * flips, 0xFFFF);

  Bytes stream(compressBound(uLong(plain_size)) + 64);
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
  z.next_in = const_cast<Bytef*>(plain);
  z.avail_in = uInt(plain_size);
  z.next_out = stream.data();
  z.avail_out = uInt(stream.size());
  const int r = deflate(&z, Z_FINISH);
  stream.resize(stream.size() - z.avail_out);
  deflateEnd(&z);
  require(r == Z_STREAM_END, "zlib couldn't deflate");

  Bytes input = {std::uint8_t(plain_size), std::uint8_t(plain_size >> 8)};
  input.insert(input.end(), stream.begin(), stream.end());
  for (std::size_t f = 0; f < flips; ++f) {
    const std::uint8_t* flip = data + 2 + 3 * f;
    const std::size_t at = 2 + (flip[0] | std::size_t(flip[1]) << 8) % stream.size();
    input[at] ^= std::uint8_t(1u << (flip[2] & 7));
  }
  if (flips == 0) {
    Bytes out;
    require(inflate(stream.data(), stream.size(), out, plain_size) && std::equal(out.begin(), out.end(), plain),
            "ours doesn't give back what zlib deflated");
  }
  check_inflate(input.data(), input.size());
}

void check_zip(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("zip", 0);
  require(fd >= 0, "no memfd");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  for (std::size_t at = 0; at < size;) {
    const ssize_t w = write(fd, data + at, size - at);
    require(w > 0, "couldn't write the memfd");
    at += std::size_t(w);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  std::unique_ptr<ZipReader> zip;
  try {
    zip = std::make_unique<ZipReader>(path);
  } catch (const std::runtime_error& x) {
    const std::string m = x.what();
    const bool known = m == path + " is not a zip file" || m == path + ": a zip this reader can't read (zip64)" ||
                       m == path + ": its directory can't be read" || m == path + ": a damaged directory";
    require(known, "opening failed with the text \"" + m + "\"");
    return;
  }

  const auto& entries = zip->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    require(!e.full_name.empty() && e.full_name.back() != '/', "a folder or nameless member is listed");
    require(ends_with(e.full_name, e.base_name) && e.base_name.find_first_of("/\\") == std::string::npos,
            "a base name that isn't the name's last part");
    const auto found = zip->by_name().find(lower(e.base_name));
    require(found != zip->by_name().end(), "a member missing from the lookup");
    std::size_t first = 0;
    while (lower(entries[first].base_name) != found->first) ++first;
    require(found->second.full_name == entries[first].full_name &&
                found->second.local_header_offset == entries[first].local_header_offset,
            "the lookup holds another member than the first of its base name");
    if (const auto r = e.relative_name()) {
      require(*r == e.full_name, "a relative name that differs from the stored one");
      require(r->find_first_of(std::string("\\:\0", 3)) == std::string::npos && r->front() != '/' &&
                  ("/" + *r + "/").find("/../") == std::string::npos,
              "a relative name that leaves its folder: " + *r);
    }
  }
  // Every member twice, the second time in reverse order: a failed read must leave the reader as
  // it was for the others.
  std::vector<std::string> once;
  for (const ZipEntry& e : entries) once.push_back(read_outcome(*zip, e));
  for (std::size_t i = entries.size(); i-- > 0;)
    require(read_outcome(*zip, entries[i]) == once[i], entries[i].base_name + ": a second read differs");
}

}  // namespace m3::fuzz
