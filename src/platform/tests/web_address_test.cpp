#include "platform/web_address.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(WebAddress, OnlyHttpsWithPlainBytes) {
    struct Case {
        std::string address;
        bool safe;
    };
    const Case cases[] = {
        {"https://code.example/quarrend/releases/tag/v1.0", true},
        {"https://dl.example/a-b_c.d~e:8443/p?q=1&r=%20#frag[0]@!+,;=", true},
        {"https://", true},
        {"http://code.example/", false},
        {"HTTPS://code.example/", false},
        {"file:///etc/passwd", false},
        {"/home/user/quarrend.desktop", false},
        {"javascript:alert(1)", false},
        {" https://code.example/", false},
        {"https://code.example/a b", false},
        {"https://code.example/\"x", false},
        {"https://code.example/'x", false},
        {"https://code.example/$(x)", false},
        {"https://code.example/`x`", false},
        {"https://code.example/a\\b", false},
        {"https://code.example/a\nb", false},
        {std::string("https://code.example/\0x", 22), false},
        {"https://code.example/\xC3\xA9", false},
        {"https://" + std::string(1992, 'a'), true},  // 2,000 bytes
        {"https://" + std::string(1993, 'a'), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_safe_web_address(c.address), c.safe) << c.address;
}
