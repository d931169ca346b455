// What the page tests read and do on the top page of a started menu: its labels, a row's value, a
// row selected by its label, a row's value as drawn, a click on the selected row's arrow, and the
// page's picture against its golden image.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/tests/golden_compare.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace ui::test {

inline std::vector<std::string> labels(const Menu& m) {
    std::vector<std::string> out;
    for (const MenuItem& i : m.pages.back().items) out.push_back(i.label);
    return out;
}

inline std::string value_of(const Menu& m, const std::string& label) {
    for (const MenuItem& i : m.pages.back().items)
        if (i.label == label) return i.value ? i.value() : "";
    return "<no row>";
}

inline void select(Menu& m, const std::string& label) {
    const auto& items = m.pages.back().items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].label == label) return m.select_row(int(i));
    ADD_FAILURE() << "no row " << label;
}

// The row's value as the page draws it now: its text without the label, the arrows and their spaces.
inline std::string drawn_value(StartedMenu& s, const std::string& label) {
    const auto& items = s.menu.pages.back().items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].label != label) continue;
        std::string text = s.inner(("r" + std::to_string(i)).c_str());
        if (text.rfind(label, 0) == 0) text.erase(0, label.size());
        if (items[i].change && text.size() >= 2 && text.front() == '<' && text.back() == '>')
            text = text.substr(1, text.size() - 2);
        for (size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;) text.erase(at, 2);
        return text;
    }
    return "<no row>";
}

// A click on the row's left or right arrow, through the document as the mouse gives it.
inline void click_arrow(StartedMenu& s, bool right) {
    s.menu.ui.context->update(0);
    std::string id = "r";
    id += std::to_string(s.menu.cursor);
    doc::Element* row = s.element(id);
    ASSERT_TRUE(row);
    doc::Element* found = nullptr;
    std::function<void(doc::Element*)> walk = [&](doc::Element* e) {
        for (auto& c : e->children()) {
            if (c->is_class_set("arrow") && c->is_class_set("back") != right) found = c.get();
            walk(c.get());
        }
    };
    walk(row);
    ASSERT_TRUE(found);
    s.point_at(found);
    s.click();
}

// The open page drawn at 1280x720 with its animations at a fixed moment, against
// src/ui/pages/tests/golden/NAME.png.
inline void expect_page_like_golden(StartedMenu& s, const char* name) {
    const int w = 1280, h = 720;
    s.menu.clock_ns = [] { return int64_t(400000000); };
    s.menu.refresh_page();
    s.raster->clear(0, 0, 0, 255);
    s.menu.draw_menu_frame(nullptr, nullptr, unsigned(w), unsigned(h));
    expect_like_golden(s.raster->pixels(), w, h,
                       testsupport::source_dir() + "/src/ui/pages/tests/golden/" + name + ".png", name);
}

}  // namespace ui::test
