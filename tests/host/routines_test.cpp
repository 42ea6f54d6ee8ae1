/*
 * Tests the text and date routines and the two kinds of host state. The routines are checked as
 * plain functions from input to result: quoting a value for SQL, reading a leading number, finding
 * a month's last day and trimming spaces. The state is split by owner. A GlobalStore is shared by
 * the process and worked with through snapshots, where a run changes its own copy and leaveRun
 * merges it back, while threadHost() gives a thread its own record buffers and response code.
 */
#include "host/routines.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/globals.h"

namespace kolva::host {
namespace {

// The value is first cut at a NUL and stripped of trailing spaces, then its quotes are doubled and
// a pair is put around it. Two quotes thus become six: four from the doubling and two around them.
// The NUL case passes its length of 11, since a std::string built from the bare literal would
// already end at the NUL.
TEST(Fnsqlfmt, QuotesTrimsAndDoubles) {
    struct Case {
        const char* why;
        std::string in, out;
    } const cases[] = {
        {"plain", "E001", "'E001'"},
        {"trailing spaces dropped", "E1   ", "'E1'"},
        {"leading spaces kept", "  E1", "'  E1'"},
        {"a quote doubled", "O'Brien", "'O''Brien'"},
        {"every quote doubled", "''", "''''''"},
        {"an injection stays data", "'; DROP TABLE LIB; --", "'''; DROP TABLE LIB; --'"},
        {"a backslash is an ordinary character", "a\\'b", "'a\\''b'"},
        {"non-ASCII untouched", "Peña Ñandú", "'Peña Ñandú'"},
        {"a number as its digits", "0", "'0'"},
        {"empty", "", "''"},
        {"only spaces", "   ", "''"},
        {"the value ends at a NUL", std::string("ab\0' OR 1=1", 11), "'ab'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(FNSQLFMT(c.in), c.out);
    }
}

TEST(NumberFromText, ReadsTheLeadingNumber) {
    struct Case {
        const char* why;
        const char* text;
        double value;
    } const cases[] = {
        {"integer", "150000000", 150000000.0},
        {"fraction", "0.0035", 0.0035},
        {"leading spaces", "   12.5", 12.5},
        {"negative", "-3.25", -3.25},
        {"plus sign", "+7", 7.0},
        {"no leading digit", ".5", 0.5},
        {"trailing point", "5.", 5.0},
        {"stops at letters", "12abc", 12.0},
        {"stops at an exponent", "1e5", 1.0},
        {"stops at a second point", "1.2.3", 1.2},
        {"empty", "", 0.0},
        {"no digits", "abc", 0.0},
        {"a sign alone", "-", 0.0},
        {"a point alone", ".", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The doubles are compared exactly, so "0.0035" has to give the very same double as the
        // literal in the table. Text without a number gives 0.0, which a caller cannot tell from a
        // real zero.
        EXPECT_EQ(numberFromText(c.text), c.value);
    }
}

TEST(LastDay, OfEachKindOfMonth) {
    // The argument is a day number and the result a day of the month: February gives 29 in 2024
    // and 28 in 2023. Two of the dates are already the last of their month and must not move on to
    // the next.
    EXPECT_EQ(O_LASTDAY(dayFromCivil({2024, 2, 10})), 29);
    EXPECT_EQ(O_LASTDAY(dayFromCivil({2023, 2, 28})), 28);
    EXPECT_EQ(O_LASTDAY(dayFromCivil({2023, 4, 1})), 30);
    EXPECT_EQ(O_LASTDAY(dayFromCivil({2023, 12, 31})), 31);
}

TEST(Texts, BlankAndTrim) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank("   "));
    EXPECT_FALSE(isBlank(" a "));
    EXPECT_EQ(rtrim("ab  "), "ab");
    EXPECT_EQ(rtrim("  "), "");
    EXPECT_EQ(rtrim(" a b"), " a b");
}

TEST(Globals, SetGlobalTextChecksTheWidthInCharacters) {
    std::string g = "old";
    EXPECT_TRUE(setGlobalText(g, "TAV:DESTINO", kDestinoWidth, "MetaFile").ok());
    EXPECT_EQ(g, "MetaFile");
    // The width counts characters, so nine two-byte letters fit, while the ten plain letters of
    // "Impresora1" below are refused.
    EXPECT_TRUE(setGlobalText(g, "TAV:DESTINO", kDestinoWidth, "ÑÑÑÑÑÑÑÑÑ").ok())
        << "nine characters, eighteen bytes";
    const Status s = setGlobalText(g, "TAV:DESTINO", kDestinoWidth, "Impresora1");
    EXPECT_EQ(s.code(), StatusCode::kInvalidData);
    EXPECT_NE(s.message().find("TAV:DESTINO"), std::string::npos) << s.message();
    EXPECT_EQ(g, "ÑÑÑÑÑÑÑÑÑ") << "unchanged on error";
}

TEST(Globals, TextThatIsNotUtf8IsRefusedWhateverItsLength) {
    std::string g = "kept";
    // 300 continuation bytes count as no character at all: only the encoding check stops them.
    for (const std::string& bad :
         {std::string(300, '\x80'), std::string("A\xff"), std::string("caf\xc3")}) {
        const Status s = setGlobalText(g, "GLO:EMPRESA", kEmpresaWidth, bad);
        EXPECT_EQ(s.code(), StatusCode::kInvalidData);
        EXPECT_NE(s.message().find("not valid UTF-8"), std::string::npos) << s.message();
        EXPECT_EQ(g, "kept");
    }
}

// A run hands back the date, time and print setup it changed; the company and user are the
// host's, and what another thread set meanwhile stays.
TEST(Globals, ARunLeavesItsStampAndPrintSetupButNotTheHostsNames) {
    GlobalStore store;
    store.update([](ProcessGlobals& g) {
        g.empresa = "before";
        g.usuario = "clerk";
        g.destino = "Impresora";
    });
    // The snapshot is kept unchanged beside the run's copy, because leaveRun needs it to tell what
    // the run changed from what it only carried along.
    const ProcessGlobals start = store.snapshot();
    ProcessGlobals run = start;
    EXPECT_EQ(run.empresa, "before");
    run.fecha = 81234;
    run.hora = 4567;
    run.proceso = "KOLVA";
    run.destino = "Disco";
    run.tmpfile = "/tmp/x.pdf";
    run.savprinter = "lp0";
    run.empresa = "changed by the run";
    // This update falls between the snapshot and leaveRun, as one from another thread would.
    // Writing the whole of the run's copy back would undo both values.
    store.update([](ProcessGlobals& g) {
        g.usuario = "another clerk";
        g.typeface = "set meanwhile";
    });
    store.leaveRun(start, run);
    const ProcessGlobals after = store.snapshot();
    EXPECT_EQ(after.fecha, 81234);
    EXPECT_EQ(after.hora, 4567);
    EXPECT_EQ(after.proceso, "KOLVA");
    EXPECT_EQ(after.destino, "Disco");
    EXPECT_EQ(after.tmpfile, "/tmp/x.pdf");
    EXPECT_EQ(after.savprinter, "lp0");
    EXPECT_EQ(after.empresa, "before");
    EXPECT_EQ(after.usuario, "another clerk");
    EXPECT_EQ(after.typeface, "set meanwhile") << "the run left TAV:TYPEFACE as it found it";
}

TEST(Globals, RecordBuffersBelongToTheirThread) {
    ThreadHost& mine = threadHost();
    ASSERT_TRUE(mine.msp.setText(msp::EMPLEADO, "MAIN").ok());
    // The response starts at -1, so the 0 checked below can only have come from the other thread.
    mine.globalResponse = 1;
    std::string seen;
    int response = -1;
    const GlobalStore* shared = nullptr;
    std::thread other([&] {
        ThreadHost& theirs = threadHost();
        seen = std::string{theirs.msp.text(msp::EMPLEADO)};
        response = theirs.globalResponse;
        shared = &globals();
    });
    // The join has to come before the checks: it makes the other thread's writes to these locals
    // visible here.
    other.join();
    EXPECT_EQ(seen, "") << "another thread has its own, cleared buffers";
    EXPECT_EQ(response, 0);
    EXPECT_EQ(shared, &globals()) << "GLO: and TAV: are once per process";
    EXPECT_EQ(&threadHost(), &mine);
    // This thread's buffers outlast the test, so they are put back for later tests that run on it.
    mine.msp.clear();
    mine.globalResponse = 0;
}

}  // namespace
}  // namespace kolva::host
