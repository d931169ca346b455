// The menu's small document engine: markup and style sheets in, geometry out through a render
// interface. It takes only what the menu's own documents use (ENGINE.md lists the calls and the
// markup and style it understands). Everything runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ui::doc {

// 20 bytes, as the GPU backend's vertex layout expects: position, premultiplied colour, texture coordinate.
struct Vertex {
    float x = 0, y = 0;
    uint8_t r = 0, g = 0, b = 0, a = 0;
    float u = 0, v = 0;
};
static_assert(sizeof(Vertex) == 20);

using GeometryHandle = uintptr_t;
using TextureHandle = uintptr_t;

struct Matrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
    static Matrix4 translate(float x, float y);
    static Matrix4 rotate_z(float degrees);
    Matrix4 operator*(const Matrix4& o) const;
    void apply(float& x, float& y) const;  // (x, y, 0, 1), then divided by w
};

struct ScissorRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual GeometryHandle compile_geometry(std::span<const Vertex> vertices, std::span<const int> indices) = 0;
    virtual void render_geometry(GeometryHandle geometry, float tx, float ty, TextureHandle texture) = 0;
    virtual void release_geometry(GeometryHandle geometry) = 0;
    // source as written in the markup or sheet; dims get the picture's size. 0: none.
    virtual TextureHandle load_texture(int& width, int& height, const std::string& source) = 0;
    // RGBA bytes with premultiplied alpha, width x height x 4.
    virtual TextureHandle generate_texture(std::span<const uint8_t> pixels, int width, int height) = 0;
    virtual void release_texture(TextureHandle texture) = 0;
    virtual void enable_scissor_region(bool enable) = 0;
    virtual void set_scissor_region(ScissorRect region) = 0;
    virtual void set_transform(const Matrix4* transform) = 0;  // null: none (window pixels)
};

using FileHandle = uintptr_t;

class FileInterface {
public:
    virtual ~FileInterface() = default;
    virtual FileHandle open(const std::string& path) = 0;  // 0: nothing there
    virtual void close(FileHandle file) = 0;
    virtual size_t read(void* buffer, size_t size, FileHandle file) = 0;
    virtual bool seek(FileHandle file, long offset, int origin) = 0;  // origin: SEEK_SET, SEEK_CUR, SEEK_END
    virtual size_t tell(FileHandle file) = 0;
    virtual size_t length(FileHandle file);                     // by seeking to the end and back
    virtual bool load_file(const std::string& path, std::string& out);  // open, read whole, close
};

enum class LogLevel { error, warning, info, debug };
using LogSink = std::function<void(LogLevel, const std::string&)>;

// Engine-wide set-up. initialise fails when FreeType does not start.
bool initialise();
void shutdown();
bool is_initialised();
void set_render_interface(RenderInterface* render);
RenderInterface* render_interface();
void set_file_interface(FileInterface* files);
FileInterface* file_interface();
void set_log_sink(LogSink sink);  // default: errors and warnings to standard error
void log(LogLevel level, const std::string& message);

enum class FontStyle { normal, italic };
// The bytes must stay alive until shutdown. No face is ever used for another family's missing glyphs.
bool load_font_face(std::span<const uint8_t> data, const std::string& family, FontStyle style, int weight);

class Element;
class Document;
class Context;

// An event parameter keeps the type it was stored with; readers convert what they need.
using Parameter = std::variant<bool, int32_t, uint32_t, int64_t, uint64_t, float, double, std::string>;

class Event {
public:
    Element* target() const { return target_; }
    Element* current() const { return current_; }
    const std::string& type() const { return type_; }
    const Parameter* parameter(const std::string& name) const;
    void stop_propagation() { stopped_ = true; }

private:
    friend class Context;
    Element* target_ = nullptr;
    Element* current_ = nullptr;
    std::string type_;
    std::map<std::string, Parameter> params_;
    bool stopped_ = false;
};

class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void process_event(Event& event) = 0;
};

struct ElementData;  // layout, style and paint state, private to the engine

class Element {
public:
    explicit Element(std::string tag);
    ~Element();
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const std::string& tag() const { return tag_; }
    const std::string& id() const { return id_; }
    std::string attribute(const std::string& name) const;  // empty when not set
    bool has_attribute(const std::string& name) const;

    Element* parent() const { return parent_; }
    int child_count() const { return int(children_.size()); }
    Element* child(int index) const;  // null out of range
    Document* owner_document() const;

    void set_inner_rml(const std::string& rml);
    std::string inner_text() const;  // the text of the text nodes below, for tests

    void set_class(const std::string& name, bool on);
    bool is_class_set(const std::string& name) const;
    const std::vector<std::string>& classes() const { return classes_; }
    // Local properties override the sheets: "display", "width" and the rest the sheets take.
    bool set_property(const std::string& name, const std::string& value);
    void remove_property(const std::string& name);

    // Boxes, in window pixels, from the last layout (call Document::update_layout first for fresh values).
    float absolute_left() const;  // border box, after the ancestors' scrolling
    float absolute_top() const;
    float offset_left() const;    // border box relative to the offset parent
    float offset_top() const;
    float offset_width() const;   // border box size
    float offset_height() const;
    float client_height() const;  // padding box height, less a horizontal bar (none here)
    float scroll_height() const;
    float scroll_top() const;
    void set_scroll_top(float top);
    bool is_visible() const;      // laid out and not display: none

    void add_event_listener(const std::string& type, EventListener* listener, bool capture = false);
    void remove_event_listener(const std::string& type, EventListener* listener, bool capture = false);

    ElementData& data() { return *data_; }
    const ElementData& data() const { return *data_; }
    const std::vector<std::unique_ptr<Element>>& children() const { return children_; }

protected:
    void clear_children() { children_.clear(); }
    bool is_document_ = false;

private:
    friend class Document;
    friend class Context;
    friend struct Engine;
    std::string tag_;
    std::string id_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<std::string> classes_;
    Element* parent_ = nullptr;
    std::vector<std::unique_ptr<Element>> children_;
    std::unique_ptr<ElementData> data_;
};

struct StyleSheet;

class Document : public Element {
public:
    Document();
    ~Document();
    Element* get_element_by_id(const std::string& id);
    const std::string& title() const { return title_; }
    Context* context() const { return context_; }
    void show();
    void hide();
    bool is_shown() const { return shown_; }
    void pull_to_front();
    // Lays out again when anything changed since the last layout; nothing when nothing did.
    void update_layout();
    const StyleSheet& style_sheet() const { return *sheet_; }

private:
    friend class Context;
    friend struct Engine;
    Context* context_ = nullptr;
    std::string title_;
    std::unique_ptr<StyleSheet> sheet_;
    bool shown_ = false;
    bool dirty_ = true;        // style and layout must be done again
    bool has_animations_ = false;
};

class Context {
public:
    Context(std::string name, int width, int height);
    ~Context();
    const std::string& name() const { return name_; }

    void set_dimensions(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    void set_density_independent_pixel_ratio(float ratio);
    float density_independent_pixel_ratio() const { return dp_ratio_; }

    // Null when the text is not a document. source names the text in log lines.
    Document* load_document_from_memory(const std::string& rml, const std::string& source);
    void unload_document(Document* document);
    int document_count() const { return int(documents_.size()); }

    // Animations and transitions advance to the clock (seconds); layout is brought up to date and the
    // hover is checked again, so mouse-over fires when markup changed under a resting pointer.
    void update(double now_seconds);
    void render();

    void process_mouse_move(int x, int y, int modifiers = 0);
    void process_mouse_button_down(int button, int modifiers = 0);
    void process_mouse_button_up(int button, int modifiers = 0);
    Element* hover_element() const { return hover_; }
    Element* element_at(float x, float y) const;

    uint64_t layout_count() const { return layout_count_; }  // full layouts done, for tests and benchmarks
    uint64_t geometry_compiles() const { return compiles_; }
    double clock() const { return clock_; }

private:
    friend class Document;
    friend class Element;
    friend struct Engine;
    void dispatch(Element* target, const std::string& type, std::map<std::string, Parameter> params);
    void update_hover(bool send_move);
    void forget(Element* element);  // an element being destroyed
    std::vector<std::vector<Element*>*> chains_;  // event paths being walked

public:  // the engine's own state, shared by its files
    std::map<std::string, std::pair<TextureHandle, std::pair<int, int>>> textures_;
    uint64_t compiles_ = 0;

private:
    std::string name_;
    int width_ = 0, height_ = 0;
    float dp_ratio_ = 1;
    std::vector<std::unique_ptr<Document>> documents_;  // back to front
    Element* hover_ = nullptr;
    Element* active_ = nullptr;
    int mouse_x_ = -1, mouse_y_ = -1;
    bool mouse_seen_ = false;
    double clock_ = 0;
    uint64_t layout_count_ = 0;
};

Context* create_context(const std::string& name, int width, int height);
bool remove_context(const std::string& name);
Context* get_context(const std::string& name);

}  // namespace ui::doc
