// The values a report's controls show: its bound variables, by name ("MSP:PLAZO", "RPT:CUOTA").
// A control prints the value that its variable holds at the moment its band is printed, so the
// caller keeps one Values and changes it between bands, as the host binds variables to a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    // A variable already bound is found by its name as given: no key is made for it again, and
    // its text keeps its storage, so rebinding the variables of every band allocates nothing.
    void setNumber(std::string_view name, double v) {
        Value& s = slot(name);
        s.kind = Value::Kind::kNumber;
        s.number = v;
        s.text.clear();
    }
    void setText(std::string_view name, std::string_view text) {
        Value& s = slot(name);
        s.kind = Value::Kind::kText;
        s.number = 0;
        s.text.assign(text);
    }
    // nullptr when the variable was never set. The value stays where it is while the Values
    // lives: setting it again, or setting other variables, changes it in place.
    const Value* find(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &entries_[it->second].value;
    }
    // The text of a text variable, "" when it is unset or a number.
    std::string_view text(std::string_view name) const {
        const Value* v = find(name);
        return v && !v->isNumber() ? std::string_view(v->text) : std::string_view();
    }

  private:
    // Names are short and differ mostly in their ends: their length and first and last eight
    // bytes are mixed, and a lookup makes no string. Names that collide are told apart by the
    // table's compare.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            const std::size_t n = s.size();
            std::uint64_t head = 0, tail = 0;
            if (n >= 8) {
                std::memcpy(&head, s.data(), 8);
                std::memcpy(&tail, s.data() + n - 8, 8);
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    head |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
                }
            }
            std::uint64_t h = (head ^ n) * 0x9E3779B97F4A7C15ULL;
            h = (h ^ (h >> 29) ^ tail) * 0xBF58476D1CE4E5B9ULL;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
    };
    struct Entry {
        std::string name;
        Value value;
    };

    Value& slot(std::string_view name) {
        // The variables of a band are bound in the same order band after band: the one after
        // the last one bound is tried first.
        if (next_ < entries_.size() && entries_[next_].name == name) {
            return entries_[next_++].value;
        }
        auto it = index_.find(name);
        if (it == index_.end()) {
            it = index_.emplace(std::string(name), entries_.size()).first;
            entries_.push_back(Entry{std::string(name), Value{}});
        }
        next_ = it->second + 1;
        return entries_[it->second].value;
    }

    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
    // A deque keeps every value in place as more are added: find()'s pointers stay valid.
    std::deque<Entry> entries_;
    std::size_t next_ = 0;  // the entry tried first by the next slot()
};

}  // namespace kolva::report
