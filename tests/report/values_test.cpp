// The bound variables of a report: found by name, rebound in place.
#include "report/values.h"

#include <gtest/gtest.h>

#include <string>

namespace kolva::report {
namespace {

TEST(Values, FindsEachNameAsLastSetAndNothingForANameNeverSet) {
    struct Step {
        const char* name;
        bool number;
        double v;
        const char* text;
    };
    // Names that share a start, differ only in length, or are empty are distinct variables; a
    // rebinding changes the kind as well as the value.
    const Step steps[] = {
        {"MSP:PLAZO", true, 24, ""},     {"MSP:PLAZO", false, 0, "x"},
        {"MSP:PLAZ", false, 0, "short"}, {"MSP:PLAZOS", true, 7, ""},
        {"", false, 0, "empty name"},    {"RPT:CUOTA", false, 0, "  1,234"},
        {"RPT:CUOTA", true, -3.5, ""},   {"MSP:PLAZ", false, 0, ""},
    };
    Values values;
    // The steps run in table order, so the last row for a name decides what it holds: "MSP:PLAZO"
    // goes from the number 24 to the text "x".
    for (const Step& s : steps) {
        if (s.number) {
            values.setNumber(s.name, s.v);
        } else {
            values.setText(s.name, s.text);
        }
    }
    // "MSP:PLAZ" ends bound to an empty text and must still be found; being empty is not the same
    // as never having been set.
    const struct {
        const char* name;
        Value expected;
    } finds[] = {
        {"MSP:PLAZO", Value::Text("x")},    {"MSP:PLAZ", Value::Text("")},
        {"MSP:PLAZOS", Value::Number(7)},   {"", Value::Text("empty name")},
        {"RPT:CUOTA", Value::Number(-3.5)},
    };
    for (const auto& f : finds) {
        const Value* v = values.find(f.name);
        ASSERT_NE(v, nullptr) << f.name;
        EXPECT_EQ(*v, f.expected) << f.name;
    }
    // Near misses of bound names: a shorter start, a trailing space, lower case, and the part
    // before the colon. Names are matched exactly, with no trimming or case folding.
    for (const char* never : {"MSP:PLA", "MSP:PLAZO ", "msp:plazo", "RPT"}) {
        EXPECT_EQ(values.find(never), nullptr) << never;
        // text() gives "" for an unset name, for a number and for an empty text alike, so a caller
        // that must tell them apart has to use find().
        EXPECT_EQ(values.text(never), "") << never;
    }
    EXPECT_EQ(values.text("MSP:PLAZO"), "x");
    EXPECT_EQ(values.text("RPT:CUOTA"), "") << "a number has no text";
}

TEST(Values, AFoundValueStaysInPlaceWhileManyMoreNamesAreBound) {
    Values values;
    values.setText("GLO:EMPRESA", "QUELVORO");
    // This pointer is kept across 5000 later bindings, so storage that moves its elements as it
    // grows would break the test.
    const Value* first = values.find("GLO:EMPRESA");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 5000; ++i) values.setNumber("VAR:" + std::to_string(i), i);
    // Rebinding has to write into the existing value; the new text is then read through the old
    // pointer.
    values.setText("GLO:EMPRESA", "OTRA");
    EXPECT_EQ(values.find("GLO:EMPRESA"), first);
    EXPECT_EQ(first->text, "OTRA");
    // Samples 0, 499, 998 and so on up to 4990, covering early and late bindings without checking
    // each one.
    for (int i = 0; i < 5000; i += 499) {
        const Value* v = values.find("VAR:" + std::to_string(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, Value::Number(i));
    }
    EXPECT_EQ(values.find("VAR:5000"), nullptr);
}

TEST(Values, ACopyHoldsItsOwnValues) {
    Values a;
    a.setText("LOC:DESCRIPCION", "uno");
    Values b = a;
    // The copy is changed both ways, by rebinding a shared name and by adding a new one, and
    // neither may show in the source.
    b.setText("LOC:DESCRIPCION", "dos");
    b.setNumber("QLI:V_K", 5);
    EXPECT_EQ(a.text("LOC:DESCRIPCION"), "uno");
    EXPECT_EQ(a.find("QLI:V_K"), nullptr);
    EXPECT_EQ(b.text("LOC:DESCRIPCION"), "dos");
}

}  // namespace
}  // namespace kolva::report
