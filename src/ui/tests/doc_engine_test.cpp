// The document engine on small documents: markup, the cascade, layout details that the browser
// comparison does not reach, animations and transitions, and hit tests.
#include "ui/doc/cpu_raster.hpp"
#include "ui/doc/internal.hpp"
#include "ui/menu_ui.hpp"

#include <gtest/gtest.h>

using namespace ui;
using ui::doc::Element;

namespace {

class Engine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(menu.start_menu_ui(std::make_unique<doc::CpuRaster>(800, 600), nullptr, 800, 600)) << menu.error;
        ctx = menu.ui.context;
    }
    doc::Document* load(const std::string& style, const std::string& body, float dp = 1) {
        ctx->set_density_independent_pixel_ratio(dp);
        doc::Document* d = ctx->load_document_from_memory(
            "<rml><head><style>body { font-family: \"Barlow Condensed\"; font-size: 20px; }" + style +
                "</style></head><body>" + body + "</body></rml>",
            "test");
        d->show();
        d->update_layout();
        return d;
    }
    Element* id(doc::Document* d, const char* name) { return d->get_element_by_id(name); }
    Menu menu;
    doc::Context* ctx = nullptr;
};

TEST_F(Engine, MarkupEntitiesVoidsAndBrokenInput) {
    struct Case {
        const char* markup;
        const char* text;  // the inner text of #a
        int children;
    } cases[] = {
        {"<div id=\"a\">x&nbsp;&lt;y&gt;&amp;&#65;&#x42;&bogus;</div>", "x\xC2\xA0<y>&AB&bogus;", 1},
        {"<div id=\"a\">a<br/>b<img sprite=\"eye\"/>c<br>d</div>", "abcd", 7},
        {"<div id=\"a\">cut \xE2\x82</div>", "cut \xE2\x82", 1},
        {"<div id=\"a\">one</span></b>two</div>", "onetwo", 2},
        {"<div id=\"a\">a < b and c<</div>", "a < b and c<", 1},
        {"<div id=\"a\">x<!-- <div>hidden</div> -->y<style>div{}</style></div>", "xy", 1},
    };
    for (auto& c : cases) {
        doc::Document* d = load("", c.markup);
        Element* a = id(d, "a");
        ASSERT_TRUE(a) << c.markup;
        EXPECT_EQ(a->inner_text(), c.text) << c.markup;
        EXPECT_EQ(a->child_count(), c.children) << c.markup;
        ctx->unload_document(d);
    }
    doc::Document* d = load("", "<img id=\"q\" title=\"say &quot;hi&quot;\" src=\"a b.png\"/>");
    EXPECT_EQ(id(d, "q")->attribute("title"), "say \"hi\"");
    EXPECT_EQ(id(d, "q")->attribute("src"), "a b.png");
    // Nesting far past the cap neither overflows the stack nor loses the text.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    deep += "deep";
    Element* root = id(d, "q")->parent();
    root->set_inner_rml(deep);
    ctx->update(0);
    ctx->render();
    EXPECT_EQ(root->inner_text(), "deep");
    // A long run of ampersands is text, found in time linear in its length.
    std::string amps(size_t(4) << 20, '&');
    root->set_inner_rml(amps + ";");
    EXPECT_EQ(root->inner_text(), amps + ";");
}

TEST(TextDecoding, BytesThatAreNotUtf8ComeOutAsReplacementCharacters) {
    // What a browser's decoder (and Python's bytes.decode(errors="replace")) gives for each.
    struct Case {
        const char* bytes;
        std::vector<uint32_t> code_points;
    } cases[] = {
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xe9, 0x20ac, 0x1f600}},
        {"\xF8\x88\x80\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd}},  // no five-byte forms
        {"\xFF", {0xfffd}},
        {"\xC0\xAF", {0xfffd, 0xfffd}},                  // overlong '/'
        {"\xE0\x80\xAF", {0xfffd, 0xfffd, 0xfffd}},     // overlong '/'
        {"\xED\xA0\x80", {0xfffd, 0xfffd, 0xfffd}},     // a surrogate
        {"\xF4\x90\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd}},  // past U+10FFFF
        {"\xE2\x82" "A", {0xfffd, 'A'}},
        {"\xC3", {0xfffd}},
    };
    for (const Case& c : cases) {
        std::string_view s = c.bytes;
        std::vector<uint32_t> got;
        for (size_t i = 0; i < s.size();) got.push_back(doc::next_codepoint(s, i));
        EXPECT_EQ(got, c.code_points) << testing::PrintToString(std::string(s));
    }
}

TEST_F(Engine, CascadeSpecificityInheritanceAndLocalProperties) {
    doc::Document* d = load(
        "div { display: block; color: #111; } .c { color: #222222; } #x { color: #3338; } div.c { width: 10px; }"
        ".c { width: 20px; } .p > .k { width: 30px; } .p .deep { width: 40px; } .big { font-size: 200%; }",
        "<div class=\"c\" id=\"x\"><span id=\"s\">t</span></div><div class=\"c\" id=\"y\" style=\"width: 50px;\"></div>"
        "<div class=\"p big\"><div class=\"k\" id=\"k\"><div class=\"deep k\" id=\"deep\"></div></div></div>");
    auto colour = [&](const char* n) { return id(d, n)->data().style.colour; };
    EXPECT_EQ(colour("x"), (doc::Colour{0x33, 0x33, 0x33, 0x88}));  // the id wins
    EXPECT_EQ(colour("s"), colour("x"));                             // inherited by the span
    EXPECT_EQ(colour("y"), (doc::Colour{0x22, 0x22, 0x22, 255}));
    EXPECT_FLOAT_EQ(id(d, "x")->offset_width(), 10);   // div.c is more specific than the later .c
    EXPECT_FLOAT_EQ(id(d, "y")->offset_width(), 50);   // the style attribute over the sheet
    EXPECT_FLOAT_EQ(id(d, "k")->offset_width(), 30);   // child combinator
    EXPECT_FLOAT_EQ(id(d, "deep")->offset_width(), 40);
    EXPECT_FLOAT_EQ(id(d, "deep")->data().style.font_size.value, 40);
    id(d, "y")->set_property("width", "2.5dp");
    ctx->set_density_independent_pixel_ratio(2);
    d->update_layout();
    EXPECT_FLOAT_EQ(id(d, "y")->offset_width(), 5);  // set_property over the style attribute; fractional dp
    EXPECT_FALSE(id(d, "y")->set_property("width", "wide"));
    uint64_t layouts = ctx->layout_count();
    id(d, "y")->set_property("width", "2.5dp");  // the same value again: nothing to lay out
    d->update_layout();
    EXPECT_EQ(ctx->layout_count(), layouts);
    id(d, "x")->set_property("decorator", "horizontal-gradient(#000000 #ffffff)");
    id(d, "x")->set_property("decorator", "horizontal-gradient(#000000 #ff0000)");
    d->update_layout();
    EXPECT_EQ(id(d, "x")->data().style.gradient_colour[1], (doc::Colour{255, 0, 0, 255}));
    id(d, "x")->remove_property("decorator");
    id(d, "y")->remove_property("width");
    d->update_layout();
    EXPECT_EQ(id(d, "x")->data().style.gradient, doc::Gradient::none);
    EXPECT_FLOAT_EQ(id(d, "y")->offset_width(), 50);  // back to the style attribute
}

TEST_F(Engine, OutlineIsInheritedAndNoneTakesItAway) {
    doc::Document* d = load(".o { font-effect: outline(2dp #000000); } .n { font-effect: none; }",
                            "<div class=\"o\"><span id=\"a\">a</span><span class=\"n\" id=\"b\">b</span></div>", 1.5f);
    EXPECT_TRUE(id(d, "a")->data().style.outline);
    EXPECT_FLOAT_EQ(id(d, "a")->data().style.outline_width.value, 3);
    EXPECT_FALSE(id(d, "b")->data().style.outline);
}

TEST_F(Engine, FlexGrowShrinkAndJustify) {
    doc::Document* d = load(
        "div { display: block; } .f { display: flex; width: 300px; height: 20px; }"
        ".a { width: 100px; flex: 1 0 auto; } .b { width: 50px; flex: 0 0 auto; } .s { width: 200px; flex: 0 1 auto; }"
        ".t { width: 200px; flex: 0 3 auto; } .e { justify-content: flex-end; } .w { width: 40px; }",
        "<div class=\"f\"><div class=\"a\" id=\"a\"></div><div class=\"b\" id=\"b\"></div></div>"
        "<div class=\"f\"><div class=\"s\" id=\"s\"></div><div class=\"t\" id=\"t\"></div></div>"
        "<div class=\"f e\"><div class=\"w\" id=\"w\"></div></div>"
        "<div class=\"f\" id=\"bare\">bare text<div class=\"w\" id=\"after\"></div></div>");
    EXPECT_FLOAT_EQ(id(d, "a")->offset_width(), 250);
    EXPECT_FLOAT_EQ(id(d, "b")->offset_left(), 250);
    // 100px too much, taken 1:3 by shrink factor times basis.
    EXPECT_FLOAT_EQ(id(d, "s")->offset_width(), 175);
    EXPECT_FLOAT_EQ(id(d, "t")->offset_width(), 125);
    EXPECT_FLOAT_EQ(id(d, "w")->offset_left(), 260);
    EXPECT_FLOAT_EQ(id(d, "a")->offset_height(), 20);  // stretched across the row
    // Bare text in a row is an item of its own and is drawn.
    doc::Element* text = id(d, "bare")->child(0);
    ASSERT_TRUE(text->data().is_text);
    ASSERT_FALSE(text->data().runs.empty());
    EXPECT_NEAR(id(d, "after")->offset_left(), text->data().font->width("bare text"), 0.01);
}

TEST_F(Engine, KeyframesRunAndSurviveRewritesOfOthers) {
    doc::Document* d = load(
        "@keyframes ping { 0% { left: 0%; } 50% { left: 100%; } 100% { left: 0%; } }"
        "div { display: block; } .line { position: absolute; width: 200px; height: 0; }"
        ".dot { position: absolute; left: 0%; top: 0; animation: 1.6s cubic-in-out infinite ping; }",
        "<div class=\"line\" id=\"line\"><div class=\"dot\" id=\"dot\"></div></div><div id=\"other\"></div>");
    // The animation started with the document's first layout, at the context's clock 0.
    Element* dot = id(d, "dot");
    float start_x = dot->absolute_left();
    ctx->update(0.8);
    EXPECT_NEAR(dot->absolute_left() - start_x, 200, 0.5);  // half way: the far end
    // The timing applies to each interval between keyframes, as in a browser: the dot eases out of one end
    // of the line and into the other.
    ctx->update(1.6 + 0.4);
    EXPECT_NEAR(dot->absolute_left() - start_x, 100, 0.5);  // a quarter in: half way out
    ctx->update(1.6 + 0.2);
    EXPECT_NEAR(dot->absolute_left() - start_x, 12.5, 0.5);  // an eighth in: a quarter of the way out, eased to 1/16
    ctx->update(1.6 + 1.0);
    EXPECT_NEAR(dot->absolute_left() - start_x, 187.5, 0.5);  // a quarter of the way back
    id(d, "other")->set_inner_rml("<span>new</span>");
    ctx->update(3.2 + 0.8);
    EXPECT_NEAR(dot->absolute_left() - start_x, 200, 0.5);  // still on the same clock
    id(d, "line")->set_inner_rml("<div class=\"dot\" id=\"dot\"></div>");
    ctx->update(20.0);
    ctx->update(20.0);
    EXPECT_NEAR(id(d, "dot")->absolute_left() - start_x, 0, 0.5);  // a new element starts again
}

TEST_F(Engine, TransitionEasesThePaddingAndEnds) {
    doc::Document* d = load("div { display: block; } .row { padding-left: 16px; transition: padding-left 0.12s cubic-out; }"
                            ".row.selected { padding-left: 28px; }",
                            "<div class=\"row\" id=\"r\"><div id=\"in\" style=\"height: 4px;\"></div></div>");
    ctx->update(1.0);
    Element* in = id(d, "in");
    EXPECT_FLOAT_EQ(in->absolute_left(), 16);
    id(d, "r")->set_class("selected", true);
    ctx->update(1.0);
    ctx->update(1.06);
    float mid = in->absolute_left();
    EXPECT_GT(mid, 16 + 12 * 0.5f);  // cubic out is past half way at half time
    EXPECT_LT(mid, 28);
    ctx->update(1.2);
    EXPECT_FLOAT_EQ(in->absolute_left(), 28);
    uint64_t layouts = ctx->layout_count();
    ctx->update(1.3);
    EXPECT_EQ(ctx->layout_count(), layouts);  // over: nothing more to do
}

TEST_F(Engine, HitTestsFollowClipsAndStacking) {
    doc::Document* d = load(
        "div { display: block; } #box { width: 100px; height: 50px; overflow: hidden; }"
        "#tall { height: 200px; } #over { position: absolute; left: 0; top: 0; width: 30px; height: 30px; }",
        "<div id=\"box\"><div id=\"tall\"></div></div><div id=\"over\"></div>");
    EXPECT_EQ(ctx->element_at(50, 40), id(d, "tall"));
    EXPECT_EQ(ctx->element_at(50, 120), nullptr);  // clipped away: the body is no target
    EXPECT_EQ(ctx->element_at(10, 10), id(d, "over"));
    EXPECT_EQ(ctx->element_at(100, 10), nullptr);  // the right edge is outside
    EXPECT_EQ(ctx->element_at(99.5f, 10), id(d, "tall"));
}

TEST_F(Engine, AbsoluteBoxesWithoutOffsetsStayWhereTheFlowPutsThem) {
    doc::Document* d = load("div { display: block; } #cb { position: relative; padding: 5px; margin-left: 7px; }"
                            "#inner { margin-left: 11px; } .a { position: absolute; width: 4px; height: 4px; }",
                            "<div id=\"cb\"><div style=\"height: 30px;\"></div><div id=\"inner\">"
                            "<div style=\"height: 12px;\"></div><div class=\"a\" id=\"a\"></div></div>"
                            "<div class=\"a\" id=\"b\" style=\"left: 2px;\"></div></div>");
    Element* cb = id(d, "cb");
    EXPECT_FLOAT_EQ(id(d, "a")->absolute_left() - cb->absolute_left(), 5 + 11);
    EXPECT_FLOAT_EQ(id(d, "a")->absolute_top() - cb->absolute_top(), 5 + 30 + 12);
    EXPECT_FLOAT_EQ(id(d, "b")->absolute_left() - cb->absolute_left(), 2);  // an offset on one axis only
    EXPECT_FLOAT_EQ(id(d, "b")->absolute_top() - cb->absolute_top(), 5 + 30 + 12);
}

TEST_F(Engine, WhiteSpaceModesAndShrinkToFit) {
    doc::Document* d = load(
        "div { display: block; } .n { white-space: nowrap; } .p { white-space: pre-wrap; }"
        ".ib { display: inline-block; } .narrow { width: 60px; } .a { width: 30px; height: 10px; }",
        "<div class=\"narrow\" id=\"wrap\">aaa bbb ccc ddd</div><div class=\"narrow n\" id=\"nowrap\">aaa bbb ccc ddd</div>"
        "<div class=\"p\" id=\"pre\">a\nb\n\nc</div><div><span class=\"ib\" id=\"ib\">fits   here</span></div>"
        "<div class=\"narrow n\"><span class=\"ib a\" id=\"n0\"></span><span class=\"ib a\"></span><span class=\"ib a\" id=\"n2\"></span></div>"
        "<div class=\"narrow\"><span class=\"ib a\" id=\"w0\"></span><span class=\"ib a\"></span><span class=\"ib a\" id=\"w2\"></span></div>");
    doc::Font* f = id(d, "wrap")->data().font;
    ASSERT_TRUE(f);
    float line = f->ascent + f->descent + f->line_gap;
    EXPECT_GT(id(d, "wrap")->offset_height(), line * 1.5f);
    EXPECT_FLOAT_EQ(id(d, "nowrap")->offset_height(), line);
    EXPECT_FLOAT_EQ(id(d, "pre")->offset_height(), line * 4);
    EXPECT_NEAR(id(d, "ib")->offset_width(), f->width("fits here"), 0.01);
    // Boxes side by side may wrap between them, unless the line must not wrap (a row of QR modules).
    EXPECT_FLOAT_EQ(id(d, "n2")->absolute_top(), id(d, "n0")->absolute_top());
    EXPECT_GT(id(d, "w2")->absolute_top(), id(d, "w0")->absolute_top());
}

}  // namespace
