// What the kolva program says on a terminal: explanations in the table's own words, messages that
// name the bad value and say what to do next.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using kolva::test::CliTest;
using kolva::test::Outcome;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table line of number `no` ("010") and the notes under it.
struct TableLine {
    std::string line;
    std::vector<std::string> notes;
};
TableLine tableLine(const std::string& table, const std::string& no) {
    TableLine out;
    bool in = false;
    for (const std::string& l : linesOf(table)) {
        if (l.rfind(no + "  ", 0) == 0) {
            out.line = l;
            in = true;
        } else if (in && l.rfind("       ", 0) == 0) {
            out.notes.push_back(l.substr(7));
        } else if (in) {
            break;
        }
    }
    return out;
}

bool hasNote(const TableLine& t, const std::string& text) {
    for (const std::string& n : t.notes) {
        if (n.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(CliTest, ExplanationsSpeakAsTheTablePrints) {
    initDemo();
    const Outcome housing = kolva(
        {"schedule", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--explain"});
    ASSERT_EQ(housing.status, 0) << housing.err;
    const TableLine third = tableLine(housing.out, "003");
    ASSERT_FALSE(third.notes.empty()) << housing.out;
    struct Case {
        std::string note, why;
    } cases[] = {
        {"No. 003: saldo inicial 58,776,753", "the line number as printed, the amount grouped"},
        {"descuento de nomina del periodo 1 de 08/2022: capital 1,200,000, interes 585,000",
         "the period as its number and month, not as a date"},
        {"interes 585,000: el descontado por nomina", "the interest the payroll deducted"},
        {"capital 1,200,000: el descontado por nomina", "the capital the payroll deducted"},
        {"seguro: vida 1 por mil de 60,000,000", "the insurance computed"},
    };
    for (const Case& c : cases) EXPECT_TRUE(hasNote(third, c.note)) << c.why << "\n" << housing.out;
    EXPECT_TRUE(hasNote(tableLine(housing.out, "001"),
                        "capital: cuota 1,200,000 - interes 591,376 = 608,624"))
        << housing.out;

    // Recorded movements: blank balance and interest as on the PDF, the movement explained.
    const Outcome free = kolva(
        {"schedule", "--db", db_, "--employee", "43555666", "--loan", "E-23-003", "--explain"});
    ASSERT_EQ(free.status, 0) << free.err;
    const TableLine recorded = tableLine(free.out, "014");
    EXPECT_TRUE(std::regex_search(
        recorded.line, std::regex("^014  10\\.02\\.2024 +1,000,000 +1,000,000 +!  ABON$")))
        << "no 0 where the statement prints blank: \"" << recorded.line << "\"";
    EXPECT_TRUE(hasNote(recorded,
                        "No. 014: movimiento del libro del 10.02.2024, concepto ABON, "
                        "tipo C: 1,000,000 al capital; abono pendiente 1,000,000; "
                        "pagado (1,000,000)"))
        << free.out;
}

TEST_F(CliTest, ExplanationsSayWhyThereIsNoInterestOrInsurance) {
    initDemo();
    // A payroll deduction recorded with interest on a calamity loan, whose class takes none.
    sql("INSERT INTO PCD VALUES ('Q15', 'ADM', '10203040', 'C-25-010', '2025', '03', '01', 0, "
        "100000, 5000)");
    const Outcome r = kolva(
        {"schedule", "--db", db_, "--employee", "10203040", "--loan", "C-25-010", "--explain"});
    ASSERT_EQ(r.status, 0) << r.err;
    const TableLine first = tableLine(r.out, "001");
    EXPECT_TRUE(hasNote(first, "interes 0: la clase de prestamo no cobra intereses")) << r.out;
    EXPECT_TRUE(hasNote(first, "seguro 0: la clase de prestamo no lleva seguro")) << r.out;
    const TableLine deducted = tableLine(r.out, "003");
    EXPECT_TRUE(hasNote(deducted,
                        "interes 5,000 (ese interes no entra: la clase de prestamo no "
                        "cobra intereses)"))
        << r.out;
    EXPECT_TRUE(
        std::regex_search(deducted.line, std::regex("^003  15\\.03\\.2025 +100,000 +100,000 ")))
        << "no interest in the line: " << deducted.line;
}

}  // namespace
