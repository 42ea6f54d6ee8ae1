// Numbers are written and read alike whatever the process locale: under a locale whose decimal
// point is a comma (set up by locale_test_main.cpp) every number text still has a ".".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/demo.h"
#include "host/layouts.h"
#include "host/record.h"
#include "report/picture.h"
#include "schedule/decimal.h"
#include "support/test_db.h"

namespace kolva {
namespace {

// A text that does not parse is a non-fatal failure, so the calling test goes on with a default
// Picture and still runs its other cases.
report::Picture picture(std::string_view text) {
    Result<report::Picture> p = report::parsePicture(text);
    EXPECT_TRUE(p.ok()) << text;
    return p.ok() ? p.value() : report::Picture{};
}

TEST(Locale, PicturesWriteAndReadAPoint) {
    using report::Value;
    struct Case {
        double value;
        const char* picture;
        const char* expected;
    };
    // The s pictures cover plain, negative and exponent texts; the n pictures add fixed decimals,
    // thousands commas and left padding, so 1234.5 under n9.2 fills nine characters. The grouping
    // comma has to stay apart from the locale's own decimal comma.
    const Case cases[] = {
        {1.5, "s12", "1.5"},     {-0.25, "s12", "-0.25"},       {1234567.125, "s20", "1234567.125"},
        {1e20, "s12", "1e+20"},  {1234.5, "n9.2", " 1,234.50"}, {-1234567, "n-12b", "  -1,234,567"},
        {16.5, "n5.2", "16.50"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(report::formatValue(Value::Number(c.value), picture(c.picture)), c.expected)
            << c.value << " " << c.picture;
    }
    const report::Picture n92 = picture("n9.2");
    // The way back: the comma counts as grouping and the point starts the fraction, so the padded
    // text gives 1234.5 again.
    EXPECT_EQ(report::readBack(" 1,234.50", n92.numeric), 1234.5);
    EXPECT_EQ(report::formatValue(Value::Text(" 1,234.50"), n92), " 1,234.50");
}

TEST(Locale, RecordsAndAmountsKeepTheirFractions) {
    host::Record wdum(host::kWdum);
    // The column arrives as a real, not as text, so filling the record has to write the number out
    // itself; with the locale's point it would be "0,8".
    host::SqlRow row{{"VALOR"}, {host::SqlValue{host::SqlValue::Kind::kReal, 0, 0.8, {}}}};
    KOLVA_ASSERT_OK(host::fillFromRow(wdum, row));
    EXPECT_EQ(wdum.text(host::wdum::VALUE), "0.8");

    // The half is rounded up to 1235 units; a fraction lost on the way would leave 1234.
    Result<schedule::Decimal<15>> d = schedule::Decimal<15>::fromReal(1234.5, "amount");
    ASSERT_TRUE(d.ok()) << d.status().toString();
    EXPECT_EQ(d.value().units(), 1235);
}

// The demo company is written from decimal texts: a rate of "16.5" must not become 16.
TEST(Locale, DemoCompanyKeepsItsRates) {
    Result<std::unique_ptr<test::TestDatabase>> db =
        test::TestDatabase::create(test::Engine::kSqlite);
    ASSERT_TRUE(db.ok()) << db.status().toString();
    KOLVA_ASSERT_OK(cli::addDemoCompany(db.value()->db()));
    Status sent;
    // The open range matches 16.5 but neither 16 nor 17, so a rate that lost its fraction is not
    // selected.
    std::unique_ptr<host::Cursor> cursor =
        db.value()->db().execute("SELECT I FROM MSP WHERE I > 16 AND I < 17", sent);
    KOLVA_ASSERT_OK(sent);
    host::Record msp(host::kMsp);
    KOLVA_ASSERT_OK(cursor->fetch(msp));
    EXPECT_EQ(msp.real(host::msp::I), 16.5);
}

// `kolva loans` lists each loan's value as a number with a point.
TEST(Locale, LoanListShowsAPoint) {
    Result<std::unique_ptr<test::TestDatabase>> db =
        test::TestDatabase::create(test::Engine::kSqlite);
    ASSERT_TRUE(db.ok()) << db.status().toString();
    KOLVA_ASSERT_OK(test::insert(db.value()->db(), host::kMsp,
                                 {{"EMPLEADO", "E1"}, {"N_PRESTAMO", "P1"}, {"VALOR", "1500.5"}}));
    testing::internal::CaptureStdout();
    const cli::ExitStatus status = cli::runLoans(db.value()->url());
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, cli::ExitStatus::kOk);
    // The two tabs in a row enclose an empty field between loan and value.
    EXPECT_EQ(out, "E1\tP1\t\t1500.5\n");
}

}  // namespace
}  // namespace kolva
