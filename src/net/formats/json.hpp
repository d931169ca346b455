// JSON values as the lobby service and the code host send them: a small value type, a lenient reader
// and a compact writer. Texts are bytes: the reader never checks UTF-8 and writes it only for \u
// escapes; the writer copies every byte from 0x20 up unchanged. Objects are lists, not maps: members
// keep their order and a lookup finds the first with its key.
//
// Numbers are read and written with the C locale's point whatever locale the process runs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

struct Json {
    enum class Kind : std::int32_t { null = 0, boolean = 1, number = 2, string = 3, array = 4, object = 5 };

    Kind kind = Kind::null;
    double number = 0;  // a number's value; 1 or 0 for a boolean (anything but 0 reads as true)
    std::string text;   // a string's bytes, escapes decoded
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    static Json of_bool(bool value);
    static Json of_number(double value);
    static Json of_text(std::string value);
    static Json empty_array();
    static Json empty_object();

    // The first member whose key equals key byte for byte; a shared null value when there is none
    // or this is no object.
    const Json& operator[](std::string_view key) const;
    // The text of a string, else a shared empty text.
    const std::string& string_value() const;
    // Gives the first member with an equal key the value, else appends the pair. A value that is no
    // object becomes an empty object first.
    void set(std::string key, Json value);
    // Appends the compact text: no white space, members in stored order.
    void write(std::string& out) const;
    std::string write() const;

    friend bool operator==(const Json&, const Json&) = default;
};

// One value that is the whole text (white space around it aside), or nothing. Never partial.
std::optional<Json> parse_json(std::string_view text);

// Appends text as a quoted JSON string: the quote and the backslash escaped, bytes 0x00-0x1F as
// \u00xx, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// The reader under parse_json. The text is not owned; every call moves pos forward.
struct JsonReader {
    static constexpr int max_depth = 16;  // a scalar can stand 16 containers deep

    std::size_t length = 0;
    const char* bytes = nullptr;

    bool read_value(std::size_t& pos, Json& out, int depth) const;
    // pos must stand on the opening quote; the decoded bytes are appended to out.
    bool read_string(std::size_t& pos, std::string& out) const;

private:
    bool read_number(std::size_t& pos, Json& out) const;
    bool read_array(std::size_t& pos, Json& out, int depth) const;
    bool read_object(std::size_t& pos, Json& out, int depth) const;
    void skip_space(std::size_t& pos) const;
};

}  // namespace net
