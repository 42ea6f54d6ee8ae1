/*
 * Checks the byte image of a Record against its RecordLayout, and the ways data gets in and out.
 * Setters write a value at its field's fixed offset, getters read it back, and bytes() exposes the
 * raw buffer, so the tests can compare exact bytes or plant states directly. fillFromRow builds on
 * this: it maps the columns of an SqlRow to fields, converts the values and reports one that does
 * not fit with its table, column and key text. validate looks at a record already filled and
 * reports an impossible date or a non-finite real in it.
 */
#include "host/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/layouts.h"

namespace kolva::host {
namespace {

// The bytes are widened to int so that 0xFE compares as 254 against a plain list. offset + n has
// to stay within the record's size.
std::vector<int> bytesAt(const Record& r, std::size_t offset, std::size_t n) {
    std::vector<int> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(r.bytes()[offset + i]);
    return out;
}

TEST(Record, StartsClearedWithTheLayoutSize) {
    Record r(kMsp);
    EXPECT_EQ(r.bytes().size(), 204u);
    // ASSERT stops at the first byte that is not zero instead of reporting up to 204 failures.
    for (auto b : r.bytes()) ASSERT_EQ(b, 0);
    EXPECT_EQ(r.text(msp::EMPLEADO), "");
    EXPECT_EQ(r.day(msp::F_INICIO), 0);
    EXPECT_EQ(r.real(msp::VALOR), 0.0);
}

TEST(Record, LongsAreLittleEndianAtTheirOffset) {
    Record r(kMsp);
    // 300 is 0x012C, so the low byte 0x2C comes first, at byte 110, and 0x01 follows at byte 111.
    r.setLong(msp::AMORTIZACION, 300);
    EXPECT_EQ(bytesAt(r, 110, 4), (std::vector<int>{0x2C, 0x01, 0x00, 0x00}));
    EXPECT_EQ(r.longValue(msp::AMORTIZACION), 300);
    EXPECT_EQ(r.bytes()[110], 44) << "the low 8 bits of 300, the projection's step";
    // PLAZO takes bytes 106 to 109, right before AMORTIZACION. A write wider than four bytes would
    // spill into the 300 stored there, which the last check of the test reads again.
    r.setLong(msp::PLAZO, -2);
    EXPECT_EQ(bytesAt(r, 106, 4), (std::vector<int>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(r.longValue(msp::PLAZO), -2);
    r.setLong(msp::DIASINTERES, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(bytesAt(r, 145, 4), (std::vector<int>{0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(r.longValue(msp::DIASINTERES), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(r.longValue(msp::AMORTIZACION), 300) << "neighbours untouched";
}

TEST(Record, RealsAreLittleEndianDoubles) {
    Record r(kMsp);
    r.setReal(msp::VALOR, 1.5);  // 0x3FF8000000000000
    // Only the two top bytes of 1.5 are nonzero, and they come last: 0xF8 at byte 88 and 0x3F at
    // byte 89.
    EXPECT_EQ(bytesAt(r, 82, 8), (std::vector<int>{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    r.setReal(msp::I, -2.0);  // 0xC000000000000000
    EXPECT_EQ(bytesAt(r, 129, 8), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0xC0}));
    EXPECT_EQ(r.real(msp::VALOR), 1.5);
    EXPECT_EQ(r.real(msp::I), -2.0);
}

TEST(Record, DatesArePackedAtTheirOffset) {
    Record r(kLib);
    r.setDay(lib::FECHA, dayFromCivil({2024, 1, 15}));
    // The packed form is day, month, then the year with its low byte first. 2024 is 0x07E8, hence
    // 0xE8 at byte 45 and 0x07 at byte 46.
    EXPECT_EQ(bytesAt(r, 43, 4), (std::vector<int>{15, 1, 0xE8, 0x07}));
    EXPECT_EQ(r.day(lib::FECHA), dayFromCivil({2024, 1, 15}));
    r.setDay(lib::FECHA, 0);
    EXPECT_EQ(bytesAt(r, 43, 4), (std::vector<int>{0, 0, 0, 0}));
    // An impossible packed date (31 April) reads as no date.
    r.bytes()[43] = 31, r.bytes()[44] = 4, r.bytes()[45] = 0xE8, r.bytes()[46] = 0x07;
    // day() gives 0 both for an empty field and for an impossible date. A caller that has to tell
    // them apart needs packed(), which returns the four bytes as stored.
    EXPECT_EQ(r.day(lib::FECHA), 0);
    EXPECT_EQ(r.packed(lib::FECHA), (PackedDate{31, 4, 0xE8, 0x07}));
}

TEST(Record, TextsAreNulTerminatedInTheirField) {
    Record r(kEmp);
    // APELLIDOS is filled first, so that an EMPLEADO write running over the end of its field would
    // damage "Pérez" and show up below.
    ASSERT_TRUE(r.setText(emp::APELLIDOS, "Pérez").ok());
    ASSERT_TRUE(r.setText(emp::EMPLEADO, "E001").ok());
    EXPECT_EQ(bytesAt(r, 0, 5), (std::vector<int>{'E', '0', '0', '1', 0}));
    EXPECT_EQ(r.text(emp::EMPLEADO), "E001");
    EXPECT_EQ(r.text(emp::APELLIDOS), "Pérez") << "the next field is untouched";
    // A shorter text clears the rest of the field.
    ASSERT_TRUE(r.setText(emp::EMPLEADO, "X").ok());
    // text() would return "X" even if old digits stayed behind the new terminator, so the bytes
    // themselves are compared.
    EXPECT_EQ(bytesAt(r, 0, 5), (std::vector<int>{'X', 0, 0, 0, 0}));
}

TEST(Record, SetTextRefusesTooLongAndNamesTableAndColumn) {
    Record r(kMsp);
    ASSERT_TRUE(r.setText(msp::EMPLEADO, "E1").ok());
    // One of the 21 bytes is kept for the terminator, so 20 letters is the longest value that fits
    // and 21 the shortest that is refused.
    const std::string exact(20, 'A'), tooLong(21, 'A');
    const Status s = r.setText(msp::EMPLEADO, tooLong);
    EXPECT_EQ(s.code(), StatusCode::kInvalidData);
    EXPECT_NE(s.message().find("MSP.EMPLEADO"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(tooLong), std::string::npos) << "names the value: " << s.message();
    EXPECT_EQ(r.text(msp::EMPLEADO), "E1") << "left unchanged";
    ASSERT_TRUE(r.setText(msp::EMPLEADO, exact).ok()) << "20 characters fit text(21)";
    EXPECT_EQ(r.text(msp::EMPLEADO), exact);
    EXPECT_EQ(r.bytes()[20], 0) << "the terminator";
    // The explicit length 3 keeps the NUL inside the view. Once stored, it would make text() end
    // after "a", so setText refuses the value, where assignText cuts it.
    EXPECT_EQ(r.setText(msp::EMPLEADO, std::string_view("a\0b", 3)).code(),
              StatusCode::kInvalidData);
}

// assignText shortens a value where setText refuses it. TIPO_NOM has five bytes, the last one for
// the terminator. "ABCÑ" is five bytes long, and a cut after four would leave half of Ñ, so the
// whole letter goes and "ABC" remains.
TEST(Record, AssignTextCutsToTheField) {
    struct Case {
        const char* why;
        std::string value;
        std::string stored;
    } const cases[] = {
        {"fits", "ABCD", "ABCD"},
        {"cut to 4 characters", "ABCDEFG", "ABCD"},
        {"a two-byte letter is not split", "ABCÑ", "ABC"},
        {"ends at a NUL", std::string("AB\0CD", 5), "AB"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Record r(kTnm);
        r.bytes()[5] = 0x77;  // the host's byte just after the field
        r.assignText(tnm::TIPO_NOM, c.value);
        EXPECT_EQ(r.text(tnm::TIPO_NOM), c.stored);
        EXPECT_EQ(r.bytes()[5], 0x77);
    }
}

TEST(Record, TextFillingTheWholeFieldEndsWithIt) {
    Record r(kTnm);
    // Five letters leave no room for a NUL, so they are planted through bytes(). text() has to
    // stop at the field's width: looking further for a NUL would bring in the Z of byte 5.
    for (int i = 0; i < 5; ++i) r.bytes()[i] = 'Q';
    r.bytes()[5] = 'Z';
    EXPECT_EQ(r.text(tnm::TIPO_NOM), "QQQQQ");
}

TEST(Layout, FindsColumnsCaseInsensitively) {
    // find returns the address of the field constant itself, or nullptr for a miss. "ANOS" checks
    // that a name merely beginning with a known column does not match.
    EXPECT_EQ(kCpr.find("Ano"), &cpr::ANO);
    EXPECT_EQ(kCpr.find("ano"), &cpr::ANO);
    EXPECT_EQ(kCpr.find("ANOS"), nullptr);
    EXPECT_TRUE(kPcd.hasKey());
    EXPECT_FALSE(kLib.hasKey());
    EXPECT_EQ(kPcd.keyFields().size(), 7u);
}

// A scratch layout takes the first column of a row whatever it is called; any other layout maps
// columns by name, whatever the layout is called.
TEST(Layout, TheScratchFlagAloneMapsTheFirstColumnByPosition) {
    static constexpr Field kOne[] = {{"RESULT", 0, FieldType::kText, 16}};
    static constexpr RecordLayout kScratchLayout{"TMP", kOne, 16, kScratch};
    static constexpr RecordLayout kNamedWdum{"WDUM", kOne, 16};
    static_assert(wellFormed(kScratchLayout) && wellFormed(kNamedWdum));
    // RESULT matches the second column, so the two ways of mapping give different texts from one
    // row: "first" by position, "second" by name.
    const SqlRow row{{"valor", "result"},
                     {SqlValue{SqlValue::Kind::kText, 0, 0, "first"},
                      SqlValue{SqlValue::Kind::kText, 0, 0, "second"}}};
    Record scratch(kScratchLayout);
    ASSERT_TRUE(fillFromRow(scratch, row).ok());
    EXPECT_EQ(scratch.text(kOne[0]), "first");
    Record named(kNamedWdum);
    ASSERT_TRUE(fillFromRow(named, row).ok());
    EXPECT_EQ(named.text(kOne[0]), "second");
    EXPECT_TRUE(kWdum.scratch);
    for (const RecordLayout* t : kSchemaTables) EXPECT_FALSE(t->scratch) << t->file;
}

// LIB has no key, so its leading fields stand in for one. An empty field is still named, as in
// "N_PRESTAMO=", and a date is written in ISO form.
TEST(DescribeKey, KeyFieldsOrLeadingFields) {
    Record m(kMsp);
    ASSERT_TRUE(m.setText(msp::EMPLEADO, "E1").ok());
    ASSERT_TRUE(m.setText(msp::N_PRESTAMO, "P-1").ok());
    EXPECT_EQ(describeKey(m), "EMPLEADO=E1, N_PRESTAMO=P-1");
    Record l(kLib);
    ASSERT_TRUE(l.setText(lib::EMPLEADO, "E1").ok());
    l.setDay(lib::FECHA, dayFromCivil({2024, 1, 15}));
    EXPECT_EQ(describeKey(l), "EMPLEADO=E1, N_PRESTAMO=, FECHA=2024-01-15");
}

SqlValue text(std::string t) { return {SqlValue::Kind::kText, 0, 0, std::move(t)}; }
SqlValue integer(std::int64_t i) { return {SqlValue::Kind::kInteger, i, 0, {}}; }
SqlValue real(double d) { return {SqlValue::Kind::kReal, 0, d, {}}; }
// A default-constructed SqlValue is the SQL NULL.
SqlValue null() { return {}; }

TEST(FillFromRow, MatchesColumnsByNameAndConvertsValues) {
    SqlRow row;
    // The names mix upper and lower case, and EXTRA has no field in LIB: matching ignores case and
    // passes over a column it does not know.
    row.columns = {"empleado", "N_PRESTAMO", "fecha", "VALOR", "EXTRA", "concepto", "MARCA"};
    row.values = {text("E1"),      text("P1"), text("2024-01-15"), integer(250000),
                  text("ignored"), null(),     text("X")};
    Record r(kLib);
    r.bytes()[0] = 'Z';  // cleared first
    ASSERT_TRUE(fillFromRow(r, row).ok());
    EXPECT_EQ(r.text(lib::EMPLEADO), "E1");
    EXPECT_EQ(r.text(lib::N_PRESTAMO), "P1");
    EXPECT_EQ(r.packed(lib::FECHA), (PackedDate{15, 1, 0xE8, 0x07}));
    EXPECT_EQ(r.real(lib::VALOR), 250000.0);
    EXPECT_EQ(r.text(lib::CONCEPTO), "") << "NULL leaves the field cleared";
    EXPECT_EQ(r.text(lib::MARCA), "X");
}

// The scratch field holds text whatever the kind of the value. The form of a number matters
// because numberFromText stops at an exponent: "1.5e+08" would read back as 1.5 instead of
// 150000000.
TEST(FillFromRow, ScratchFileTakesTheFirstColumnWhateverItsName) {
    struct Case {
        const char* why;
        SqlValue value;
        std::string stored;
    } const cases[] = {
        {"a real, written without exponent", real(150000000.0), "150000000"},
        {"a fraction", real(1234.5), "1234.5"},
        {"an integer", integer(-42), "-42"},
        {"text as it is", text("0.0035"), "0.0035"},
        {"NULL", null(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SqlRow row{{"valor", "other"}, {c.value, text("second")}};
        Record r(kWdum);
        ASSERT_TRUE(fillFromRow(r, row).ok());
        EXPECT_EQ(r.text(wdum::VALUE), c.stored);
    }
}

// Conversion refuses rather than adjusts: 12.5 is not rounded into a long, and the text "12" is
// not parsed into one. -2147483649 is one below the least 32-bit value, and the 31 letters are one
// more than DESCRIPCION holds.
TEST(FillFromRow, BadDataNamesTableColumnKeyAndValue) {
    struct Case {
        const char* why;
        const RecordLayout* layout;
        std::string column;
        SqlValue value;
        std::string valueShown;
    } const cases[] = {
        {"text longer than the field", &kMsp, "DESCRIPCION", text(std::string(31, 'x')),
         std::string(31, 'x')},
        {"30 February", &kMsp, "F_INICIO", text("2023-02-30"), "2023-02-30"},
        {"a date with a time", &kMsp, "F_INICIO", text("2023-02-01 10:00"), "2023-02-01 10:00"},
        {"a number in a date column", &kMsp, "F_INICIO", integer(20240115), "20240115"},
        {"a long above 32 bits", &kMsp, "PLAZO", integer(5000000000), "5000000000"},
        {"a long below 32 bits", &kMsp, "PLAZO", integer(-2147483649LL), "-2147483649"},
        {"a fraction in a long", &kMsp, "PLAZO", real(12.5), "12.5"},
        {"an infinite real", &kMsp, "VALOR", real(INFINITY), "Infinity"},
        {"not a number", &kMsp, "VALOR", real(NAN), "NaN"},
        {"text in a real column", &kMsp, "VALOR", text("abc"), "abc"},
        {"text in a long column", &kMsp, "PLAZO", text("12"), "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The good key columns come before the bad one, so a fill that simply stopped there would
        // leave E1 in the record. The record must end up cleared while the message still shows E1
        // and P1, so the key text cannot be read from it after the clearing.
        SqlRow row{{"EMPLEADO", "N_PRESTAMO", c.column}, {text("E1"), text("P1"), c.value}};
        Record r(*c.layout);
        const Status s = fillFromRow(r, row);
        ASSERT_EQ(s.code(), StatusCode::kInvalidData);
        EXPECT_NE(s.message().find("MSP." + c.column), std::string::npos) << s.message();
        EXPECT_NE(s.message().find("EMPLEADO=E1, N_PRESTAMO=P1"), std::string::npos) << s.message();
        EXPECT_NE(s.message().find("\"" + c.valueShown + "\""), std::string::npos) << s.message();
        EXPECT_EQ(r.text(msp::EMPLEADO), "") << "left cleared";
    }
}

TEST(FillFromRow, ValuesAtTheLimitsFit) {
    // A real is accepted for a long when it is whole and in range, and an integer for a real. In a
    // date column the integer 0 means no date, though 20240115 is refused above.
    SqlRow row{{"DESCRIPCION", "PLAZO", "AMORTIZACION", "VALOR", "F_INICIO"},
               {text(std::string(30, 'x')), integer(2147483647), real(-2147483648.0), integer(-5),
                integer(0)}};
    Record r(kMsp);
    const Status s = fillFromRow(r, row);
    ASSERT_TRUE(s.ok()) << s.toString();
    EXPECT_EQ(r.text(msp::DESCRIPCION).size(), 30u);
    EXPECT_EQ(r.longValue(msp::PLAZO), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int before the minus sign is
    // applied.
    EXPECT_EQ(r.longValue(msp::AMORTIZACION), -2147483647 - 1);
    EXPECT_EQ(r.real(msp::VALOR), -5.0);
    EXPECT_EQ(r.day(msp::F_INICIO), 0) << "integer 0 is no date";
}

TEST(FillFromRow, GivenKeyTextIsUsed) {
    SqlRow row{{"TIPO_NOM", "DIAS"}, {text("Q"), text("quince")}};
    Record r(kTnm);
    // The third argument supplies the key text, which the message puts in parentheses after table
    // and column. DIAS does not take the text "quince", so the call fails and the message is
    // built.
    const Status s = fillFromRow(r, row, "TIPO_NOM=Q");
    ASSERT_EQ(s.code(), StatusCode::kInvalidData);
    EXPECT_NE(s.message().find("TNM.DIAS (TIPO_NOM=Q)"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace kolva::host

namespace kolva::host {
namespace {

TEST(Validate, ReportsImpossibleDatesAndNonFiniteReals) {
    Record r(kMsp);
    ASSERT_TRUE(r.setText(msp::EMPLEADO, "E1").ok());
    ASSERT_TRUE(validate(r).ok()) << "a cleared record is valid";
    r.setDay(msp::F_INICIO, dayFromCivil({2024, 2, 29}));
    ASSERT_TRUE(validate(r).ok());

    // Each bad value goes into its own copy of r, so the date error cannot hide the one for the
    // real.
    Record badDate = r;
    // Bytes 78 and 79 are the day and month of F_INICIO, and the year bytes keep the 2024 set
    // above. day() gives just 0 for such a date, so the numbers in the message have to come from
    // the packed bytes.
    badDate.bytes()[78] = 30, badDate.bytes()[79] = 2;  // 30 February 2024
    Status s = validate(badDate);
    ASSERT_EQ(s.code(), StatusCode::kInvalidData);
    EXPECT_NE(s.message().find("MSP.F_INICIO (EMPLEADO=E1, N_PRESTAMO=)"), std::string::npos)
        << s.message();
    EXPECT_NE(s.message().find("30, 2, 2024"), std::string::npos) << s.message();

    Record badReal = r;
    // setReal stores the infinity without complaint here; validate is what reports it.
    badReal.setReal(msp::CUOTA, INFINITY);
    s = validate(badReal);
    ASSERT_EQ(s.code(), StatusCode::kInvalidData);
    EXPECT_NE(s.message().find("MSP.CUOTA"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace kolva::host
