// The values a report's controls show: its bound variables, by name ("MSP:PLAZO", "RPT:CUOTA").
// A control prints the value that its variable holds at the moment its band is printed, so the
// caller keeps one Values and changes it between bands, as the host binds variables to a report.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kolva::report {

// A number (amounts, rates, day numbers, times of day, counters) or a text (UTF-8).
struct Value {
    enum class Kind : unsigned char { kNumber, kText } kind = Kind::kText;
    double number = 0;
    std::string text;

    static Value Number(double v) { return {Kind::kNumber, v, {}}; }
    static Value Text(std::string t) { return {Kind::kText, 0, std::move(t)}; }
    bool isNumber() const { return kind == Kind::kNumber; }
    friend bool operator==(const Value&, const Value&) = default;
};

class Values {
  public:
    // A variable already bound is found by its name as given: no key is made for it again.
    void setNumber(std::string_view name, double v) { slot(name) = Value::Number(v); }
    void setText(std::string_view name, std::string text) {
        slot(name) = Value::Text(std::move(text));
    }
    // nullptr when the variable was never set.
    const Value* find(std::string_view name) const {
        auto it = map_.find(name);
        return it == map_.end() ? nullptr : &it->second;
    }
    // The text of a text variable, "" when it is unset or a number.
    std::string_view text(std::string_view name) const {
        const Value* v = find(name);
        return v && !v->isNumber() ? std::string_view(v->text) : std::string_view();
    }

  private:
    Value& slot(std::string_view name) {
        auto it = map_.find(name);
        if (it == map_.end()) it = map_.emplace(std::string(name), Value{}).first;
        return it->second;
    }
    std::map<std::string, Value, std::less<>> map_;
};

}  // namespace kolva::report
