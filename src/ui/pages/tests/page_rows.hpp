// What the settings pages' tests share: the top page's labels, a row's value, selecting a row by
// its label, and a click on a row's arrow as the mouse gives it.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/tests/menu_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

}  // namespace ui::test
