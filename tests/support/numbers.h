// Numbers read from the text of a tool's output or a fixture, with a "." whatever the process
// locale (the tests of the report run inside a QGuiApplication, which takes it from the
// environment).
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <string_view>

namespace kolva::test {

// The number that `text` spells; a text that is not wholly a number is a test failure (and 0).
inline double decimal(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        ADD_FAILURE() << "not a number: \"" << text << "\"";
        return 0;
    }
    return value;
}

}  // namespace kolva::test
