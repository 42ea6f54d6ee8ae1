// The C interface as a host meets it: only kolva/kolva.h and the shared library, over a real
// SQLite demo database made by the kolva program.
#include <gtest/gtest.h>
#include <kolva/kolva.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Set once in SetUpTestSuite and read by the tests, which put the PDFs and database files they
// make under it. Threads started by a test read both strings without a lock, which holds because
// nothing writes them after the set-up.
std::string work;  // a directory of this test process
std::string demo;  // the demo database in it

class ApiTest : public testing::Test {
  protected:
    // Runs once per process, before the first ApiTest test. The demo database it makes is shared
    // by the tests that follow, so a test that needs a changed one must work on a copy, as the
    // test of the stop message does.
    static void SetUpTestSuite() {
        // The process id keeps apart test processes that run side by side: process 4711 works in
        // kolva-api-4711 under the temporary directory, and removes just that directory at the
        // end.
        work = (fs::temp_directory_path() / ("kolva-api-" + std::to_string(::getpid()))).string();
        fs::create_directories(work);
        demo = work + "/demo.sqlite";
        // The program's standard output is dropped, but its error output is left alone, so that
        // the reason for a failed init shows up in the test log.
        const std::string cmd =
            std::string(KOLVA_BINARY) + " init --demo --db " + demo + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(work); }
    // Closes the database of the main thread after a test, whether it passed or stopped half way.
    // Without it the next kolva_open on this thread would be refused, as a thread holds one
    // database at a time. A test that has closed its own loses nothing, since a second close
    // answers KOLVA_OK.
    void TearDown() override { kolva_close(); }

    // The demo loan in MSP, read by its key.
    static void loadDemoLoan(const char* employee = "52345678", const char* loan = "V-22-014") {
        // This is the buffer of the calling thread, so a test that runs KOLVA on another thread
        // must call this helper there, after that thread's own kolva_open.
        unsigned char* msp = kolva_record("MSP", nullptr);
        // Clearing first leaves no bytes of an earlier loan behind a shorter key, and no changed
        // fields if the read then fails.
        std::memset(msp, 0, KOLVA_MSP_SIZE);
        std::strcpy(reinterpret_cast<char*>(msp) + KOLVA_MSP_EMPLEADO, employee);
        std::strcpy(reinterpret_cast<char*>(msp) + KOLVA_MSP_N_PRESTAMO, loan);
        // A failed ASSERT returns from this helper but not from the test that called it: the
        // failure is recorded and the caller goes on with a buffer that holds the key alone.
        ASSERT_EQ(kolva_record_read("MSP"), KOLVA_OK) << kolva_last_error();
    }
};

// Gives a std::string of its own, so the text can be compared or kept while further library calls
// set or clear the thread's last error.
std::string lastError() { return kolva_last_error(); }

// The text of a PDF as poppler reads it ("" when it cannot be read).
std::string pdfText(const std::string& pdf) {
    // The dash sends the text to standard output, where the pipe picks it up. The single quotes
    // cover blanks in the path, but not a quote character within it.
    const std::string cmd = "pdftotext '" + pdf + "' - 2>/dev/null";
    std::string text;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        // Appends just the bytes that were read, so a zero byte or a short last block does no
        // harm. If pdftotext cannot be started or fails, the shell still closes the pipe and the
        // loop ends at once with no text.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        ::pclose(p);
    }
    return text;
}

// Reads a global of either kind as text; a number comes back in decimal, so 32767 is "32767". It
// uses EXPECT because a failed ASSERT needs a function that returns void.
std::string globalText(const char* name) {
    char buf[KOLVA_GLOBAL_TEXT_MAX];
    EXPECT_EQ(kolva_global_get_text(name, buf, sizeof buf), KOLVA_OK) << kolva_last_error();
    return buf;
}

TEST_F(ApiTest, OpenTakesTheValuesOfDbAndNamesWhatIsWrong) {
    const std::string empty = work + "/empty.sqlite";
    // An empty file passes for an empty database with SQLite, so the driver opens it and the
    // refusal has to come from the library's look for its tables.
    std::fclose(std::fopen(empty.c_str(), "w"));  // an SQLite file without the schema
    // One row for each form of the database value: a bare path, a path after "sqlite:", and a
    // PostgreSQL URL. The PostgreSQL row names a local port where no server is expected, and its
    // connect_timeout bounds the wait.
    struct Case {
        std::string url;
        int code;
        std::string inError;
    } cases[] = {
        {work + "/missing.sqlite", KOLVA_E_UNAVAILABLE, "missing.sqlite"},
        {"sqlite:", KOLVA_E_ARGUMENT, "empty database path"},
        {empty, KOLVA_E_UNAVAILABLE, "table MSP is missing"},
        {"postgresql://127.0.0.1:1/none?connect_timeout=2", KOLVA_E_UNAVAILABLE, ""},
        {"sqlite:" + demo, KOLVA_OK, ""},
        {demo, KOLVA_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(kolva_open(c.url.c_str()), c.code);
        // A search for an empty string succeeds in whatever message there is, so a row without an
        // expected text checks the code alone here.
        EXPECT_NE(lastError().find(c.inError), std::string::npos) << lastError();
        if (c.code == KOLVA_OK) {
            // The rows before this one left their errors behind, so an empty text shows that a
            // successful open clears the last error.
            EXPECT_EQ(lastError(), "");
        }
        // Needed between the last two rows: both open the demo database, and the second would be
        // refused with KOLVA_E_STATE if the first were still open.
        kolva_close();
    }
}

TEST_F(ApiTest, ASecondOpenOnTheThreadIsRefusedAndTheFirstStays) {
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    EXPECT_EQ(kolva_open(demo.c_str()), KOLVA_E_STATE);
    EXPECT_NE(lastError().find("already open"), std::string::npos);
    loadDemoLoan();  // the first is still there
    EXPECT_EQ(kolva_close(), KOLVA_OK);
    // The MSP buffer still holds the key that loadDemoLoan put there, so the missing database is
    // what makes this read fail, not a missing key.
    EXPECT_EQ(kolva_record_read("MSP"), KOLVA_E_STATE);
    EXPECT_EQ(lastError(), "no database is open on this thread");
    EXPECT_EQ(kolva_close(), KOLVA_OK);  // nothing open: nothing to do
}

TEST_F(ApiTest, RecordBuffersByFileNameHaveTheHeadersSizes) {
    // Pairs the names a host passes as text with the sizes it compiled in from the header. A
    // layout that differs between the library and the header would make the host read fields at
    // wrong offsets.
    const struct {
        const char* file;
        std::size_t size;
    } files[] = {{"MSP", KOLVA_MSP_SIZE}, {"LIB", KOLVA_LIB_SIZE},  {"EMP", KOLVA_EMP_SIZE},
                 {"CMP", KOLVA_CMP_SIZE}, {"CPT", KOLVA_CPT_SIZE},  {"TNM", KOLVA_TNM_SIZE},
                 {"FPF", KOLVA_FPF_SIZE}, {"PCD", KOLVA_PCD_SIZE},  {"CPR", KOLVA_CPR_SIZE},
                 {"MAM", KOLVA_MAM_SIZE}, {"WDUM", KOLVA_WDUM_SIZE}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        std::size_t size = 0;
        unsigned char* p = kolva_record(f.file, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size, f.size);
        // Passing null for the size is allowed, and the same address comes back. Hosts rely on
        // that when they keep the pointer over later calls, as several tests here do.
        EXPECT_EQ(kolva_record(f.file, nullptr), p) << "the buffer stays where it is";
    }
    EXPECT_EQ(kolva_record("msp", nullptr), kolva_record("MSP", nullptr)) << "any case";
    // The 7 is a marker: a failed lookup must leave the caller's size alone, not set it to 0.
    std::size_t size = 7;
    EXPECT_EQ(kolva_record("XYZ", &size), nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_NE(lastError().find("no record buffer \"XYZ\""), std::string::npos);
    EXPECT_EQ(kolva_record(nullptr, nullptr), nullptr);
}

// Puts bad bytes into an otherwise clean buffer, one kind per row, and checks that the error names
// the file, the field and, for MSP, the key of the record.
TEST_F(ApiTest, ValidateNamesFileFieldAndTheBadBytes) {
    struct Case {
        const char* what;
        const char* file;
        std::size_t offset;
        // Dates are day, month, then the year with its low byte first: 15, 1, 0xE8, 0x07 is 15
        // January 2024, as 0x07E8 is 2024. Reals are eight bytes, low byte first, so an ending of
        // 0xF0, 0x7F is infinity and 0xF8, 0x7F is a NaN. A date of four zero bytes passes, but
        // day 0 with a month and a year does not.
        std::vector<unsigned char> bytes;  // written at offset into a sound buffer
        const char* inError;               // empty: the buffer is sound
    } cases[] = {
        {"all zeros", "MSP", 0, {}, ""},
        {"15 January 2024", "MSP", KOLVA_MSP_F_INICIO, {15, 1, 0xE8, 0x07}, ""},
        {"31 February",
         "MSP",
         KOLVA_MSP_F_INICIO,
         {31, 2, 0xE8, 0x07},
         "bad data in MSP.F_INICIO (EMPLEADO=E1, N_PRESTAMO=P1): bytes 31, 2, 2024 are not a "
         "real calendar date"},
        {"month 13", "CPR", KOLVA_CPR_F_FINAL, {1, 13, 0xE8, 0x07}, "CPR.F_FINAL"},
        {"day 0 in a date", "LIB", KOLVA_LIB_FECHA, {0, 1, 0xE8, 0x07}, "LIB.FECHA"},
        {"NaN",
         "MSP",
         KOLVA_MSP_VALOR,
         {0, 0, 0, 0, 0, 0, 0xF8, 0x7F},
         "MSP.VALOR (EMPLEADO=E1, N_PRESTAMO=P1): a real that is not finite"},
        {"infinity", "PCD", KOLVA_PCD_VLRBRUTO, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, "PCD.VLRBRUTO"},
        {"no terminator",
         "MSP",
         KOLVA_MSP_CLASE_PRE,
         {'A', 'B', 'C', 'D', 'E'},
         "MSP.CLASE_PRE (EMPLEADO=E1, N_PRESTAMO=P1): text without its terminator"},
        {"a full text(?) field", "CMP", KOLVA_CMP_CPTSEGURO, std::vector<unsigned char>(23, 'x'),
         "CMP.CPTSEGURO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t size = 0;
        unsigned char* p = kolva_record(c.file, &size);
        // With the rest of the buffer at zero, the bytes of the row are the one thing that can be
        // wrong. It also means that a text row lacks its terminator just when its bytes fill the
        // whole field, since a shorter text would be ended by the zeros.
        std::memset(p, 0, size);
        // The messages expected for MSP quote the key as EMPLEADO=E1, N_PRESTAMO=P1, so it has to
        // be in place before the bad bytes are copied in.
        if (std::strcmp(c.file, "MSP") == 0) {
            std::strcpy(reinterpret_cast<char*>(p) + KOLVA_MSP_EMPLEADO, "E1");
            std::strcpy(reinterpret_cast<char*>(p) + KOLVA_MSP_N_PRESTAMO, "P1");
        }
        std::copy(c.bytes.begin(), c.bytes.end(), p + c.offset);  // none for "all zeros"
        const std::vector<unsigned char> before(p, p + size);
        if (*c.inError == '\0') {
            EXPECT_EQ(kolva_record_validate(c.file), KOLVA_OK) << lastError();
        } else {
            EXPECT_EQ(kolva_record_validate(c.file), KOLVA_E_INVALID_DATA);
            EXPECT_NE(lastError().find(c.inError), std::string::npos) << lastError();
        }
        EXPECT_EQ(std::vector<unsigned char>(p, p + size), before) << "validation changes nothing";
        // The buffer belongs to the thread and outlives the test, so the bad bytes are cleared
        // away before the next row or test uses it.
        std::memset(p, 0, size);
    }
    EXPECT_EQ(kolva_record_validate("NOPE"), KOLVA_E_ARGUMENT);
}

// Follows a host's usual path: fill the key, read, then take a field of the result as the key of
// the next file. The second half checks that a read that fails does not touch the buffer.
TEST_F(ApiTest, KeyedReadFillsTheBufferOrLeavesItAsTheHostFilledIt) {
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    loadDemoLoan();
    const unsigned char* msp = kolva_record("MSP", nullptr);
    double valor = 0;
    // A field lies at a byte offset that need not suit a double, so the value is copied out, not
    // read through a cast pointer.
    std::memcpy(&valor, msp + KOLVA_MSP_VALOR, sizeof valor);
    EXPECT_GT(valor, 0);
    EXPECT_STRNE(reinterpret_cast<const char*>(msp) + KOLVA_MSP_CLASE_PRE, "");
    EXPECT_EQ(kolva_record_validate("MSP"), KOLVA_OK) << lastError();

    // The loan's class, read by the key the host copies over.
    unsigned char* cmp = kolva_record("CMP", nullptr);
    std::memset(cmp, 0, KOLVA_CMP_SIZE);
    // The key of CMP starts at offset 0. Copying with strcpy needs a terminator in MSP.CLASE_PRE,
    // which the validation just above has checked.
    std::strcpy(reinterpret_cast<char*>(cmp),
                reinterpret_cast<const char*>(msp) + KOLVA_MSP_CLASE_PRE);
    ASSERT_EQ(kolva_record_read("CMP"), KOLVA_OK) << lastError();
    EXPECT_STRNE(reinterpret_cast<const char*>(cmp) + KOLVA_CMP_DESCRIPCION, "");

    // No such employee: NOT_FOUND, the buffer as the host left it.
    unsigned char* emp = kolva_record("EMP", nullptr);
    std::memset(emp, 0, KOLVA_EMP_SIZE);
    std::strcpy(reinterpret_cast<char*>(emp), "NOBODY");
    emp[KOLVA_EMP_APELLIDOS] = 'q';  // not a key field, kept all the same
    const std::vector<unsigned char> before(emp, emp + KOLVA_EMP_SIZE);
    EXPECT_EQ(kolva_record_read("EMP"), KOLVA_NOT_FOUND);
    EXPECT_NE(lastError().find("EMPLEADO=NOBODY"), std::string::npos) << lastError();
    EXPECT_EQ(std::vector<unsigned char>(emp, emp + KOLVA_EMP_SIZE), before);

    // A key without its terminator is refused before it reaches the database.
    std::memset(emp, 'x', 21);
    // The 21 letters leave no zero byte in the key field. The code is KOLVA_E_INVALID_DATA and not
    // KOLVA_NOT_FOUND, which tells a host that its buffer is wrong, not that the record is absent.
    EXPECT_EQ(kolva_record_read("EMP"), KOLVA_E_INVALID_DATA);
    EXPECT_NE(lastError().find("EMP.EMPLEADO"), std::string::npos);

    // These buffers have no key to read by, so the call itself is the mistake: the answer is
    // KOLVA_E_ARGUMENT even though a database is open.
    for (const char* keyless : {"LIB", "CPR", "MAM", "WDUM"}) {
        EXPECT_EQ(kolva_record_read(keyless), KOLVA_E_ARGUMENT) << keyless;
    }
}

TEST_F(ApiTest, GlobalsKeepTheirWidthsAndRanges) {
    // The rows run in order and build on one another: a refused value must leave what the row
    // before it stored. So "7x" expects the "7" of the row above, and -32769 expects the 32767 set
    // two rows earlier. Text widths count characters, not bytes: "Diseño Añejo Ñandú" is 18
    // characters in 22 bytes of UTF-8.
    struct Case {
        const char* name;
        const char* text;  // set as text; null: set `number`
        // Fractions are cut towards zero, so 2.9 is stored as 2 and -2.9 as -2. A value out of
        // range is refused, not wrapped: TAV:NCOPIAS takes 32767 but not 32768, and TAV:SLCFONT
        // does not take 256.
        double number;
        int code;
        const char* after;  // the global as text afterwards (unchanged on failure)
    } cases[] = {
        {"TAV:DESTINO", "Disco", 0, KOLVA_OK, "Disco"},
        {"TAV:DESTINO", "Impresora", 0, KOLVA_OK, "Impresora"},  // nine: the width
        {"TAV:DESTINO", "Impresoras", 0, KOLVA_E_INVALID_DATA, "Impresora"},
        {"TAV:TYPEFACE", "Diseño Añejo Ñandú", 0, KOLVA_OK, "Diseño Añejo Ñandú"},  // characters
        {"GLO:USUARIO", "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu", 0, KOLVA_E_INVALID_DATA, ""},  // 31
        {"TAV:TMPFILE", nullptr, 42, KOLVA_OK, "42"},  // a number into a text global
        {"TAV:NCOPIAS", "12", 0, KOLVA_OK, "12"},
        {"TAV:NCOPIAS", " 7 ", 0, KOLVA_OK, "7"},
        {"TAV:NCOPIAS", "7x", 0, KOLVA_E_INVALID_DATA, "7"},
        {"TAV:NCOPIAS", "+-3", 0, KOLVA_E_INVALID_DATA, "7"},  // one sign at most
        {"TAV:NCOPIAS", "++3", 0, KOLVA_E_INVALID_DATA, "7"},
        {"TAV:NCOPIAS", "+3", 0, KOLVA_OK, "3"},
        {"TAV:NCOPIAS", " -3", 0, KOLVA_OK, "-3"},
        {"TAV:NCOPIAS", " 7 ", 0, KOLVA_OK, "7"},
        {"TAV:NCOPIAS", "", 0, KOLVA_E_INVALID_DATA, "7"},
        {"TAV:NCOPIAS", nullptr, 32767, KOLVA_OK, "32767"},
        {"TAV:NCOPIAS", nullptr, 32768, KOLVA_E_INVALID_DATA, "32767"},
        {"TAV:NCOPIAS", "-32769", 0, KOLVA_E_INVALID_DATA, "32767"},
        {"TAV:NCOPIAS", nullptr, 2.9, KOLVA_OK, "2"},
        {"TAV:FONTSTYLE", nullptr, -2.9, KOLVA_OK, "-2"},
        {"TAV:SLCFONT", nullptr, 256, KOLVA_E_INVALID_DATA, "0"},
        {"TAV:LANDSCAPE", "1", 0, KOLVA_OK, "1"},
        {"GLO:FECHA", nullptr, 80000, KOLVA_OK, "80000"},
        {"GLO:HORA", nullptr, std::numeric_limits<double>::quiet_NaN(), KOLVA_E_INVALID_DATA, "0"},
        {"TAV:FONTSIZE", "99999999999999999999", 0, KOLVA_E_INVALID_DATA, "0"},
    };
    // Globals belong to the process, so an earlier test may have left values in them. These four
    // have just a refused value in the table, and need a known starting point to be compared with.
    kolva_global_set_text("GLO:USUARIO", "");
    kolva_global_set_number("TAV:SLCFONT", 0);
    kolva_global_set_number("GLO:HORA", 0);
    kolva_global_set_number("TAV:FONTSIZE", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.text ? c.text : std::to_string(c.number)));
        const int code = c.text ? kolva_global_set_text(c.name, c.text)
                                : kolva_global_set_number(c.name, c.number);
        EXPECT_EQ(code, c.code) << lastError();
        if (code != KOLVA_OK) {
            EXPECT_NE(lastError().find(c.name), std::string::npos) << "names the global";
        }
        // Checked after failures too, where it shows that the old value is still there in full and
        // not partly overwritten.
        EXPECT_EQ(globalText(c.name), c.after);
    }

    // A text far too long is refused with an error of one readable line: the global, the length
    // and the start of the value, not the whole value.
    const std::string huge(100000, 'a');
    EXPECT_EQ(kolva_global_set_text("GLO:EMPRESA", huge.c_str()), KOLVA_E_INVALID_DATA);
    // A search backwards from position 0 can match nowhere but at the start, so a result of 0
    // means that the error begins with this text. The same form is used for other prefixes below.
    EXPECT_EQ(lastError().rfind("GLO:EMPRESA: \"aaaa", 0), 0u) << lastError().substr(0, 200);
    EXPECT_NE(lastError().find("is 100000 characters long; it holds at most 100"),
              std::string::npos);
    EXPECT_LT(lastError().size(), 400u);

    double n = 0;
    // Reading a text global as a number is lenient where setting a number global is strict: blanks
    // in front are skipped and the letters after 12.5 are dropped, while "7x" was refused for
    // TAV:NCOPIAS above.
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", "  12.5abc"), KOLVA_OK);
    EXPECT_EQ(kolva_global_get_number("TAV:TMPFILE", &n), KOLVA_OK);
    EXPECT_EQ(n, 12.5) << "a text read as the host reads a number";
    EXPECT_EQ(kolva_global_get_number("TAV:NCOPIAS", &n), KOLVA_OK);
    // The 2 comes from the table: the last value that TAV:NCOPIAS accepted there was 2.9.
    EXPECT_EQ(n, 2);

    // The text "  12.5abc" needs ten bytes with its terminator and five are offered. The "abc" put
    // there beforehand shows that the call empties the buffer and does not leave old or cut text
    // in it.
    char small[5] = "abc";
    EXPECT_EQ(kolva_global_get_text("TAV:TMPFILE", small, sizeof small), KOLVA_E_BUFFER);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(kolva_global_set_text("TAV:NOPE", "x"), KOLVA_E_ARGUMENT);
    EXPECT_NE(lastError().find("TAV:NOPE"), std::string::npos);
    // Names of globals are matched with their case, unlike the names given to kolva_record, where
    // "msp" finds MSP.
    EXPECT_EQ(kolva_global_set_text("tav:destino", "x"), KOLVA_E_ARGUMENT) << "names exactly";
    EXPECT_EQ(kolva_global_get_number(nullptr, &n), KOLVA_E_ARGUMENT);

    // Request and response hold 0 to 255. The largest value is taken as it stands, and a value
    // outside the range is refused, not cut to its low byte.
    EXPECT_EQ(kolva_set_global_request(255), KOLVA_OK);
    EXPECT_EQ(kolva_global_request(), 255);
    EXPECT_EQ(kolva_set_global_response(256), KOLVA_E_ARGUMENT);
    EXPECT_EQ(kolva_set_global_response(-1), KOLVA_E_ARGUMENT);
    EXPECT_EQ(kolva_set_global_response(7), KOLVA_OK);
    EXPECT_EQ(kolva_global_response(), 7);
}

// A host face that writes down what the module did through it.
struct Recorder {
    // One line per callback in the order of arrival, so a test can compare a whole run with a
    // list. The word in front tells the kinds apart, and the text that follows is the library's
    // own.
    std::vector<std::string> events;
    // The starting answers let a run go through to its end; a test changes one of them to steer
    // the run elsewhere.
    int dialogAnswer = 1;
    int printAnswer = 1;
    int stopAnswer = KOLVA_STOP_END;
    int closeInside = -1;  // what kolva_close answered from inside a callback

    // The callbacks are lambdas without captures, as they must turn into plain C function
    // pointers. The context pointer is their one way back to the recorder.
    static Recorder& of(void* c) { return *static_cast<Recorder*>(c); }
    // The struct holds the address of this recorder, so the recorder must stay in place and alive
    // for as long as a run may call back through it.
    kolva_callbacks callbacks() {
        // The braces set the members to null, so a callback that is not assigned below reads as
        // absent. The size tells the library how much of the struct this host knows.
        kolva_callbacks cb{};
        cb.size = sizeof cb;
        cb.context = this;
        cb.message = [](void* c, const char* t) {
            of(c).events.push_back(std::string("message ") + t);
        };
        cb.stop = [](void* c, const char* t) {
            of(c).events.push_back(std::string("stop ") + t);
            return of(c).stopAnswer;
        };
        cb.clipboard = [](void* c, const char* t) {
            of(c).events.push_back(std::string("clipboard ") + t);
        };
        cb.error = [](void* c, const char* t) {
            of(c).events.push_back(std::string("error ") + t);
        };
        cb.warning = [](void* c, const char* t) {
            of(c).events.push_back(std::string("warning ") + t);
        };
        cb.progress = [](void* c, int event, int value, const char* text) {
            Recorder& r = of(c);
            if (event == KOLVA_PROGRESS_OPEN) r.events.push_back("open");
            if (event == KOLVA_PROGRESS_CLOSE) r.events.push_back("close");
            // Of the values just 100 is written down; the steps on the way depend on the data and
            // would make the expected lists fragile.
            if (event == KOLVA_PROGRESS_VALUE && value == 100) r.events.push_back("100");
            if (event == KOLVA_PROGRESS_TITLE) r.events.push_back(text);
        };
        cb.device_dialog = [](void* c) {
            Recorder& r = of(c);
            r.events.push_back("dialog");
            // Tries to close the database in the middle of a run. The answer is kept for the test,
            // as a failure inside the callback would be harder to place.
            r.closeInside = kolva_close();
            return r.dialogAnswer;
        };
        cb.print_question = [](void* c, int pages) {
            // The page count is reduced to "pages" or "none", so a change of layout that adds a
            // page does not break the tests.
            of(c).events.push_back("print? " + std::string(pages > 0 ? "pages" : "none"));
            return of(c).printAnswer;
        };
        return cb;
    }
};

// Three runs with one recorder: one that completes, one whose dialog is not accepted, and one that
// stops on missing master data before the dialog. The MSP buffer is filled once and serves them
// all.
TEST_F(ApiTest, CallbacksCarryTheWholeRunAndTheDialogsAnswer) {
    Recorder r;
    const kolva_callbacks cb = r.callbacks();
    ASSERT_EQ(kolva_set_callbacks(&cb), KOLVA_OK);
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    loadDemoLoan();
    const std::string pdf = work + "/callbacks.pdf";
    ASSERT_EQ(kolva_global_set_text("TAV:DESTINO", "Disco"), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", pdf.c_str()), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:PROCESO", ""), KOLVA_OK);
    // A request other than 0, so that the 0 found after the run shows that the run has reset it.
    kolva_set_global_request(9);
    KOLVA();
    EXPECT_EQ(kolva_global_response(), 1);
    EXPECT_EQ(kolva_global_request(), 0);
    EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_COMPLETED);
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(r.closeInside, KOLVA_E_STATE) << "the database cannot go away inside a call";
    EXPECT_EQ(globalText("TAV:PROCESO"), "KOLVA") << "an accepted dialog that left it blank";
    // An ASSERT, because the lines below index from both ends of the list and would read outside a
    // shorter one.
    ASSERT_GE(r.events.size(), 4u);
    EXPECT_EQ(r.events[0], "dialog");
    EXPECT_EQ(r.events[1], "open");
    EXPECT_EQ(r.events[r.events.size() - 2], "print? pages");
    EXPECT_EQ(r.events.back(), "close") << "the progress window goes with the call";
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), "100"), r.events.end());
    // The window opens with the printing phase's title, which each phase then sets anew; the
    // host hears of a title when it changes, not at every step.
    std::vector<std::string> titles;
    // Picks the titles out of the mixed list by their first word. "Generando Reporte" appears
    // twice: once as the window opens and again when its own phase starts.
    for (const std::string& e : r.events) {
        if (e.rfind("Buscando", 0) == 0 || e.rfind("Generando", 0) == 0) titles.push_back(e);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Generando Reporte", "Buscando Libranza",
                                                "Generando Compromisos", "Generando Reporte"}));
    EXPECT_TRUE(fs::file_size(pdf) > 1000) << "the PDF was written";

    // The dialog not accepted: an early exit, with the date and time stamped all the same.
    r.events.clear();
    r.dialogAnswer = 0;
    // Set back to 0 so that the date found afterwards must come from this run and not from the
    // completed one before it.
    kolva_global_set_number("GLO:FECHA", 0);
    KOLVA();
    EXPECT_EQ(kolva_global_response(), 2);
    EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_EARLY_EXIT);
    // The whole list is compared: after a refused dialog there is no progress window, no print
    // question and no error.
    EXPECT_EQ(r.events, std::vector<std::string>{"dialog"});
    EXPECT_EQ(globalText("TAV:PROCESO"), "");
    double fecha = 0;
    kolva_global_get_number("GLO:FECHA", &fecha);
    EXPECT_GT(fecha, 80000);

    // Missing master data: the message through the callback, no dialog.
    r.events.clear();
    // Changes the first letter of the loan's class in the buffer alone. The run works from the
    // buffer as the host left it, so it looks for a class that is not in the database.
    kolva_record("MSP", nullptr)[KOLVA_MSP_CLASE_PRE] = 'Z';
    KOLVA();
    EXPECT_EQ(kolva_global_response(), 2);
    EXPECT_EQ(r.events, std::vector<std::string>{"message Clase de Prestamo no encontrado"});
}

// KOLVA called again from inside a callback is refused with an error, and the run that called the
// callback goes on as if nothing had happened.
TEST_F(ApiTest, KolvaCalledFromACallbackIsRefusedAndTheRunGoesOn) {
    // Filled inside the callback and read after the outer run. The outcome and error of the inner
    // call have to be taken at once, as the outer run replaces them when it ends.
    struct Inner {
        int calls = 0;
        int outcome = -1;
        std::string error;
    } inner;
    kolva_callbacks cb{};
    cb.size = sizeof cb;
    cb.context = &inner;
    cb.print_question = [](void* c, int) {
        Inner& in = *static_cast<Inner*>(c);
        // Calls KOLVA on the first question only. If the inner call were let through and asked its
        // own question, the count would reach 2 and the test would fail, not recurse without end.
        if (in.calls++ == 0) {
            KOLVA();
            in.outcome = kolva_last_outcome();
            in.error = kolva_last_error();
        }
        return 1;
    };
    cb.error = [](void*, const char*) {};
    ASSERT_EQ(kolva_set_callbacks(&cb), KOLVA_OK);
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    loadDemoLoan();
    const std::string pdf = work + "/reentered.pdf";
    // Removed first, so that the file found at the end can only come from this run.
    fs::remove(pdf);
    ASSERT_EQ(kolva_global_set_text("TAV:DESTINO", "Disco"), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", pdf.c_str()), KOLVA_OK);
    KOLVA();
    EXPECT_EQ(inner.calls, 1) << "the inner call asked nothing";
    EXPECT_EQ(inner.outcome, KOLVA_RUN_FAILED);
    EXPECT_EQ(inner.error, "KOLVA cannot be called from a callback");
    // The failure of the inner call must not show here: the outer run ends with its own outcome
    // and writes its PDF.
    EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_COMPLETED) << lastError();
    EXPECT_EQ(kolva_global_response(), 1);
    EXPECT_TRUE(fs::exists(pdf));
}

// A C++ host's callback that throws ends the run as a failure; the thread is out of the callback
// afterwards, whichever callback it was.
TEST_F(ApiTest, ACallbackThatThrowsFailsTheRunAndLeavesTheThreadUsable) {
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    const std::string pdf = work + "/thrown.pdf";
    ASSERT_EQ(kolva_global_set_text("TAV:DESTINO", "Disco"), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", pdf.c_str()), KOLVA_OK);
    // One round per callback, on one open database. The second round also shows that the
    // connection still reads after a run that ended in an exception.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "device_dialog" : "print_question");
        kolva_callbacks cb{};
        cb.size = sizeof cb;
        cb.error = [](void*, const char*) {};
        if (which == 0) {
            // The return type is written out because a lambda that only throws would be deduced to
            // return void, which does not fit the function pointer.
            cb.device_dialog = [](void*) -> int { throw std::runtime_error("dialog broke"); };
        } else {
            cb.print_question = [](void*, int) -> int { throw std::runtime_error("asked"); };
        }
        ASSERT_EQ(kolva_set_callbacks(&cb), KOLVA_OK);
        loadDemoLoan();
        KOLVA();
        EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_FAILED);
        EXPECT_NE(lastError().find(which == 0 ? "dialog broke" : "asked"), std::string::npos)
            << lastError();
        EXPECT_EQ(kolva_global_response(), 2);
        EXPECT_EQ(kolva_set_ui(KOLVA_UI_TERMINAL, 0), KOLVA_OK) << "not inside a callback now";
    }
    // kolva_close answers KOLVA_E_STATE inside a callback, so KOLVA_OK shows that the exception
    // did not leave the thread marked as being in one.
    EXPECT_EQ(kolva_close(), KOLVA_OK) << lastError();
}

TEST_F(ApiTest, TheStopMessagesTwoAnswersReachTheRun) {
    // A ledger whose query fails when it runs (an integer overflow in the view it reads).
    const std::string broken = work + "/broken.sqlite";
    fs::copy_file(demo, broken, fs::copy_options::overwrite_existing);
    // Puts a view in the place of the table LIB, with the same name and columns, so kolva_open
    // still accepts the database. SQLite works with 64-bit integers and the smallest,
    // -9223372036854775807 - 1, has no positive partner: abs() of it raises "integer overflow"
    // once rows are fetched.
    const std::string cmd =
        "python3 -c \"import sqlite3; c = sqlite3.connect('" + broken +
        "'); c.execute('ALTER TABLE LIB RENAME TO LIB_DATA'); c.execute('CREATE VIEW LIB AS "
        "SELECT * FROM LIB_DATA WHERE abs(-9223372036854775807 - 1) > 0'); "
        "c.commit()\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The same failure with both answers. Ending gives response 2 and leaves the clipboard alone;
    // going on hands the text of the failed query to the clipboard, and the run still counts as
    // completed.
    struct Case {
        int answer;
        int outcome;
        int response;
        bool clipboard;
    } cases[] = {
        {KOLVA_STOP_END, KOLVA_RUN_END_REQUESTED, 2, false},
        {KOLVA_STOP_GO_ON, KOLVA_RUN_COMPLETED, 1, true},
    };
    ASSERT_EQ(kolva_open(broken.c_str()), KOLVA_OK) << lastError();
    ASSERT_EQ(kolva_global_set_text("TAV:DESTINO", "Disco"), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", (work + "/stop.pdf").c_str()), KOLVA_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Recorder r;
        r.stopAnswer = c.answer;
        // The print question is answered no, so the row that goes on can complete without printing
        // a report.
        r.printAnswer = 0;
        const kolva_callbacks cb = r.callbacks();
        ASSERT_EQ(kolva_set_callbacks(&cb), KOLVA_OK);
        loadDemoLoan();
        KOLVA();
        EXPECT_EQ(kolva_last_outcome(), c.outcome) << lastError();
        EXPECT_EQ(kolva_global_response(), c.response);
        std::vector<std::string> stops, clips;
        for (const std::string& e : r.events) {
            if (e.rfind("stop ", 0) == 0) stops.push_back(e);
            if (e.rfind("clipboard ", 0) == 0) clips.push_back(e);
        }
        // An ASSERT, as the next line reads the first entry. Exactly one stop also means that a
        // run that goes on is not asked again for the same failure.
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_NE(stops[0].find("integer overflow"), std::string::npos)
            << "the driver's message: " << stops[0];
        EXPECT_EQ(clips.size(), c.clipboard ? 1u : 0u);
        if (c.clipboard) {
            EXPECT_EQ(clips[0].rfind("clipboard Select * from LIB", 0), 0u) << clips[0];
        }
    }
}

TEST_F(ApiTest, KolvaWithoutADatabaseFailsAndSaysSo) {
    // A new thread has no database and no earlier run, whatever the other tests did on the main
    // thread; that is why KOLVA_RUN_NONE can be expected below.
    std::thread([] {
        Recorder r;
        const kolva_callbacks cb = r.callbacks();
        ASSERT_EQ(kolva_set_callbacks(&cb), KOLVA_OK);
        EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_NONE);
        KOLVA();
        EXPECT_EQ(kolva_global_response(), 2);
        EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_FAILED);
        EXPECT_EQ(lastError(), "no database is open on this thread");
        // The failure reaches the host through its error callback with the same text as the last
        // error, and no dialog or progress window comes before it.
        EXPECT_EQ(r.events, std::vector<std::string>{"error no database is open on this thread"});
        // A later call of the interface that succeeds clears it.
        EXPECT_EQ(kolva_global_set_text("TAV:DESTINO", "Disco"), KOLVA_OK);
        EXPECT_EQ(lastError(), "");
    }).join();
}

// Separates what belongs to a thread (database, record buffers, response) from what belongs to the
// process (globals). A host that moves a run to another thread has to open the database and fill
// the buffers there.
TEST_F(ApiTest, EachThreadHasItsOwnDatabaseBuffersAndResponse) {
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    loadDemoLoan();
    kolva_set_global_response(5);
    unsigned char* mine = kolva_record("MSP", nullptr);
    std::thread([&] {
        EXPECT_NE(kolva_record("MSP", nullptr), mine);
        EXPECT_EQ(kolva_record("MSP", nullptr)[0], 0) << "a new thread's buffer starts cleared";
        EXPECT_EQ(kolva_global_response(), 0);
        EXPECT_EQ(kolva_record_read("MSP"), KOLVA_E_STATE) << "this thread opened nothing";
        // The same database is open on the main thread at this moment. The limit of one open
        // database holds per thread, not per process.
        EXPECT_EQ(kolva_open(demo.c_str()), KOLVA_OK) << "its own connection";
        kolva_global_set_text("GLO:USUARIO", "from the other thread");
    }).join();  // the thread's database closes with it
    EXPECT_EQ(kolva_global_response(), 5);
    // The main thread's buffer still holds its key after the other thread has come and gone, and
    // the read two lines below uses that key.
    EXPECT_STREQ(reinterpret_cast<char*>(mine), "52345678");
    EXPECT_EQ(globalText("GLO:USUARIO"), "from the other thread") << "globals are the process's";
    EXPECT_EQ(kolva_record_read("MSP"), KOLVA_OK) << "this thread's database is still open";
}

// Two threads print at the same time, in no set order, each into the file its dialog names; one
// run may end (and put its printer settings and its globals back) while the other is anywhere in
// its own. Each file holds its own loan.
TEST_F(ApiTest, RunsOnTwoThreadsAtTheSameTimeKeepTheirOwnFilesAndPrinterSettings) {
    // Values that neither run may end up using: were the dialog's answers not kept per run, a run
    // could pick up the printer or a path in a directory that does not exist.
    ASSERT_EQ(kolva_global_set_text("TAV:DESTINO", "Impresora"), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", "/nonexistent/shared.pdf"), KOLVA_OK);
    struct Run {
        const char* employee;
        const char* loan;
        std::string pdf;
        int outcome = -1;
        std::string error;
    } runs[] = {{"52345678", "V-22-014", work + "/together-1.pdf", -1, {}},
                {"43555666", "E-23-003", work + "/together-2.pdf", -1, {}}};
    // The order of the two threads is left to the scheduler, so one round proves little; ten give
    // different overlaps a chance to occur.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::thread> threads;
        for (Run& run : runs) {
            // Done before the thread starts, so a PDF of the round before cannot pass for this
            // one.
            fs::remove(run.pdf);
            // The thread keeps a reference to its element of the array, which stays valid because
            // both threads are joined within the round. Each thread writes to its own element, and
            // the main thread reads them after the joins, so no lock is needed.
            threads.emplace_back([&run] {
                kolva_callbacks cb{};
                cb.size = sizeof cb;
                cb.context = &run;
                cb.device_dialog = [](void* c) {
                    const Run& r = *static_cast<Run*>(c);
                    // Setting globals is allowed inside a callback, unlike kolva_close and KOLVA.
                    // The dialog counts as accepted, with 1, only if both calls succeed.
                    return int(kolva_global_set_text("TAV:DESTINO", "Disco") == KOLVA_OK &&
                               kolva_global_set_text("TAV:TMPFILE", r.pdf.c_str()) == KOLVA_OK);
                };
                cb.print_question = [](void*, int) { return 1; };
                cb.error = [](void*, const char*) {};
                ASSERT_EQ(kolva_set_callbacks(&cb), KOLVA_OK);
                ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
                loadDemoLoan(run.employee, run.loan);
                KOLVA();
                // The outcome belongs to the thread that ran KOLVA, so it is copied here; asking
                // for it after the join would give the main thread's.
                run.outcome = kolva_last_outcome();
                run.error = lastError();
            });
        }
        for (std::thread& t : threads) t.join();
        for (const Run& run : runs) {
            EXPECT_EQ(run.outcome, KOLVA_RUN_COMPLETED) << run.error;
            const std::string text = pdfText(run.pdf);
            // The loan number is read from the printed text, which catches a file that was written
            // under the right name with the other run's contents.
            EXPECT_NE(text.find(std::string("Prestamo No. : ") + run.loan), std::string::npos)
                << run.pdf << " holds another loan:\n"
                << text.substr(0, 400);
        }
    }
    EXPECT_EQ(globalText("TAV:DESTINO"), "Disco") << "a run leaves its dialog's answers";
    const std::string left = globalText("TAV:TMPFILE");
    // The run that puts its answers back last decides which path stays, and that is not fixed; a
    // mixture or the shared path from the start would be wrong.
    EXPECT_TRUE(left == runs[0].pdf || left == runs[1].pdf) << left;
}

TEST_F(ApiTest, FacesAreChosenByNameAndTheQtFaceSaysWhyItCannotLoad) {
    EXPECT_EQ(kolva_set_ui(7, 0), KOLVA_E_ARGUMENT);
    EXPECT_EQ(kolva_set_ui(KOLVA_UI_TERMINAL, 4), KOLVA_E_ARGUMENT);
    // The flag to answer the print question beforehand is taken with the terminal face alone; the
    // Qt face refuses it, as the terminal face refuses the unknown flag 4 above.
    EXPECT_EQ(kolva_set_ui(KOLVA_UI_QT, KOLVA_UI_NO_PRINT), KOLVA_E_ARGUMENT);
    EXPECT_EQ(kolva_set_ui(KOLVA_UI_TERMINAL, KOLVA_UI_GO_ON | KOLVA_UI_NO_PRINT), KOLVA_OK);

    const std::string platform =
        std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    const char* display = std::getenv("DISPLAY");
    // The text is copied because the pointer from getenv may no longer be good once the
    // environment is changed; after that the pointer serves just to tell whether DISPLAY was set.
    const std::string savedDisplay = display ? display : "";
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    EXPECT_EQ(kolva_set_ui(KOLVA_UI_QT, 0), KOLVA_E_UNAVAILABLE);
    // Run alone (as ctest runs it), no Qt application exists yet; after the other tests of this
    // process, their runs made one.
    const bool fresh = lastError().find("needs a display") != std::string::npos;
    if (!fresh) {
        EXPECT_NE(lastError().find("cannot show windows"), std::string::npos) << lastError();
    }
    // Qt's offscreen platform draws into memory, so the face can be chosen on a machine without a
    // display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (fresh) {
        EXPECT_EQ(kolva_set_ui(KOLVA_UI_QT, 0), KOLVA_OK) << lastError();
        // Before a run has made the QApplication, nothing can be shown in a window: a run that
        // fails that early says so on the terminal.
        testing::internal::CaptureStderr();
        KOLVA();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "kolva: error: no database is open on this thread\n");
        EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_FAILED);
    }

    // A run with the terminal face makes no Qt application (the report needs none), so the Qt
    // face can still be chosen after it.
    ASSERT_EQ(kolva_set_ui(KOLVA_UI_TERMINAL, KOLVA_UI_NO_PRINT), KOLVA_OK);
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    loadDemoLoan();
    kolva_global_set_text("TAV:DESTINO", "Disco");
    kolva_global_set_text("TAV:TMPFILE", (work + "/faces.pdf").c_str());
    KOLVA();
    EXPECT_EQ(kolva_last_outcome(), KOLVA_RUN_COMPLETED) << lastError();
    EXPECT_FALSE(fs::exists(work + "/faces.pdf")) << "the print question was answered no";
    if (fresh) {
        EXPECT_EQ(kolva_set_ui(KOLVA_UI_QT, 0), KOLVA_OK) << lastError();
        ASSERT_EQ(kolva_set_ui(KOLVA_UI_TERMINAL, KOLVA_UI_NO_PRINT), KOLVA_OK);
    }

    if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    if (display) setenv("DISPLAY", savedDisplay.c_str(), 1);
}

TEST_F(ApiTest, CallbacksOfAnOlderSizeAndBadOnesAreHandled) {
    EXPECT_EQ(kolva_set_callbacks(nullptr), KOLVA_E_ARGUMENT);
    kolva_callbacks cb{};
    // Room for the size member and nothing else, so there is no callback to take.
    cb.size = sizeof(size_t);
    EXPECT_EQ(kolva_set_callbacks(&cb), KOLVA_E_ARGUMENT);
    EXPECT_NE(lastError().find("too small"), std::string::npos);

    // A host built against a header with only the first members: the rest are taken as null.
    Recorder r;
    kolva_callbacks old = r.callbacks();
    // Ends just before stop, so size, context and message are all that counts. The later members
    // are in fact filled in here, and the list of events below shows that the library does not
    // call them.
    old.size = offsetof(kolva_callbacks, stop);
    ASSERT_EQ(kolva_set_callbacks(&old), KOLVA_OK);
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    loadDemoLoan();
    // Overwrites the employee in the buffer after the read, so the run finds no such employee and
    // reports through message, the one callback this size includes.
    std::strcpy(reinterpret_cast<char*>(kolva_record("MSP", nullptr)), "NOBODY");
    KOLVA();
    EXPECT_EQ(kolva_global_response(), 2);
    EXPECT_EQ(r.events, std::vector<std::string>{"message Empleado no localizado"});

    // A size that ends inside a member is no version of the struct: refused, the face kept.
    r.events.clear();
    // Three of the sizes cut a member in two: 4 bytes into message, 1 byte into stop, and 1 byte
    // short of the end. The fourth stops right before message, on a boundary, but leaves no
    // callback at all.
    for (size_t size : {offsetof(kolva_callbacks, message) + 4, offsetof(kolva_callbacks, stop) + 1,
                        sizeof(kolva_callbacks) - 1, offsetof(kolva_callbacks, message)}) {
        SCOPED_TRACE(size);
        kolva_callbacks cut = r.callbacks();
        cut.size = size;
        EXPECT_EQ(kolva_set_callbacks(&cut), KOLVA_E_ARGUMENT);
        EXPECT_NE(lastError().find(std::to_string(size)), std::string::npos) << lastError();
    }
    // The buffer still names the missing employee, so this run repeats the message if the refused
    // calls have left the earlier callbacks in place.
    KOLVA();
    EXPECT_EQ(kolva_global_response(), 2);
    EXPECT_EQ(r.events, std::vector<std::string>{"message Empleado no localizado"})
        << "the older face is still the thread's";

    // A newer host's larger struct: the members this library knows are taken.
    r.events.clear();
    // Stands for a header with one more member at the end. The known part comes first, so its
    // address is that of the whole struct, and the size covers the extra member too.
    struct Newer {
        kolva_callbacks known;
        void (*later)(void*);
    } newer{r.callbacks(), nullptr};
    newer.known.size = sizeof newer;
    ASSERT_EQ(kolva_set_callbacks(&newer.known), KOLVA_OK);
    KOLVA();
    EXPECT_EQ(r.events, std::vector<std::string>{"message Empleado no localizado"});
}

// What a command of the kolva program writes on its standard output.
std::string programOutput(const std::string& arguments) {
    // The arguments go to the shell without quotes, so they must hold no blanks or shell
    // characters within a value. Error output is dropped; a command that fails shows as missing
    // text.
    const std::string cmd = std::string(KOLVA_BINARY) + " " + arguments + " 2>/dev/null";
    std::string text;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        ::pclose(p);
    }
    return text;
}

// Opened as binary, since the result is compared byte for byte. A file that cannot be opened gives
// an empty string, so callers check the size before they trust a comparison.
std::string fileBytes(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

TEST_F(ApiTest, TheScheduleAsJsonIsTheProgramsBytes) {
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    loadDemoLoan();
    const std::vector<unsigned char> before(kolva_record("MSP", nullptr),
                                            kolva_record("MSP", nullptr) + KOLVA_MSP_SIZE);
    // Pairs the flag of the library call with the option of the program: KOLVA_SCHEDULE_EXPLAIN
    // stands for --explain, and 0 for neither.
    struct Case {
        const char* employee;
        const char* loan;
        int flags;
    } cases[] = {{"52345678", "V-22-014", 0},
                 {"52345678", "V-22-014", KOLVA_SCHEDULE_EXPLAIN},
                 {"10203040", "L-23-001", KOLVA_SCHEDULE_EXPLAIN},
                 {"43555666", "E-23-003", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.loan) + (c.flags ? " --explain" : ""));
        char* json = nullptr;
        ASSERT_EQ(kolva_schedule_json(c.employee, c.loan, c.flags, &json), KOLVA_OK) << lastError();
        const std::string mine = json;
        // The text is handed to the caller, who gives it back with kolva_free; the copy taken
        // above outlives it.
        kolva_free(json);
        const std::string program =
            programOutput("schedule --db " + demo + " --employee " + c.employee + " --loan " +
                          c.loan + " --format json" + (c.flags ? " --explain" : ""));
        // Guards the comparison: if the program failed and wrote nothing, the test should say so
        // and not go on to compare.
        ASSERT_GT(program.size(), 100u);
        EXPECT_EQ(mine, program);
    }
    // The schedule is asked for by key, for three different loans, and still the MSP buffer holds
    // the one the host loaded.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), kolva_record("MSP", nullptr)))
        << "the host's buffer is left as it was";

    // Stays null through the failing calls that follow, so the check at the end covers each of
    // them.
    char* json = nullptr;
    EXPECT_EQ(kolva_schedule_json("52345678", "NO-SUCH", 0, &json), KOLVA_NOT_FOUND);
    EXPECT_EQ(lastError(), "loan \"NO-SUCH\" of employee \"52345678\" is not in the database");
    EXPECT_EQ(kolva_schedule_json("52345678", "V-22-014", 4, &json), KOLVA_E_ARGUMENT);
    EXPECT_EQ(kolva_schedule_json("52345678", "V-22-\xff", 0, &json), KOLVA_E_INVALID_DATA);
    EXPECT_EQ(kolva_schedule_json("52345678", "V-22-014", 0, nullptr), KOLVA_E_ARGUMENT);
    EXPECT_EQ(json, nullptr) << "untouched on failure";
    kolva_close();
    EXPECT_EQ(kolva_schedule_json("52345678", "V-22-014", 0, &json), KOLVA_E_STATE);
    kolva_free(nullptr);
}

// The same data and the same moment give the same PDF through the library as through
// `kolva print --as-of`: the clock, the company lines and the user are all a run reads.
TEST_F(ApiTest, AFixedClockGivesTheProgramsPdfByteForByte) {
    const std::string moment = "2025-03-01T10:15:30";
    const std::string mine = work + "/clock-lib.pdf", program = work + "/clock-program.pdf";
    // Replaces callbacks that an earlier test may have left on this thread, and sets no flag, so
    // the print question is not answered with no beforehand.
    ASSERT_EQ(kolva_set_ui(KOLVA_UI_TERMINAL, 0), KOLVA_OK);
    ASSERT_EQ(kolva_open(demo.c_str()), KOLVA_OK);
    ASSERT_EQ(kolva_set_clock(moment.c_str()), KOLVA_OK) << lastError();
    // A wrong value put there on purpose: the check below passes only if kolva_load_company
    // overwrites it from the database.
    ASSERT_EQ(kolva_global_set_text("GLO:EMPRESA", "stale"), KOLVA_OK);
    ASSERT_EQ(kolva_load_company(), KOLVA_OK) << lastError();
    EXPECT_EQ(globalText("GLO:EMPRESA"), "Industrias Quelvoro S.A.S.");
    EXPECT_STREQ(reinterpret_cast<char*>(kolva_record("MAM", nullptr)) + KOLVA_MAM_DESCRIPCION,
                 "Nomina Principal");
    ASSERT_EQ(kolva_global_set_text("GLO:USUARIO", "tester"), KOLVA_OK);
    loadDemoLoan("10203040", "L-23-001");
    ASSERT_EQ(kolva_global_set_text("TAV:DESTINO", "Disco"), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:TMPFILE", mine.c_str()), KOLVA_OK);
    ASSERT_EQ(kolva_global_set_text("TAV:PROCESO", "KOLVA"), KOLVA_OK);
    KOLVA();
    ASSERT_EQ(kolva_last_outcome(), KOLVA_RUN_COMPLETED) << lastError();
    double fecha = 0, hora = 0;
    kolva_global_get_number("GLO:FECHA", &fecha);
    kolva_global_get_number("GLO:HORA", &hora);
    // The time is in hundredths of a second since midnight, counted from 1: 10:15:30 is 36930
    // seconds, which gives 3693001.
    EXPECT_EQ(hora, (10 * 3600 + 15 * 60 + 30) * 100 + 1);

    // Repeats for the program what was set through the library: the same loan, moment, user and
    // destination. A difference in one of them could change the bytes.
    programOutput("print --db " + demo + " --employee 10203040 --loan L-23-001 --as-of " + moment +
                  " --user tester --dest Disco --file " + program);
    const std::string a = fileBytes(mine), b = fileBytes(program);
    ASSERT_GT(b.size(), 1000u) << "the program wrote its PDF";
    // Compared as a bool, so a mismatch prints the two sizes and not two whole PDFs.
    EXPECT_TRUE(a == b) << "the library's PDF (" << a.size() << " bytes) differs from the "
                        << "program's (" << b.size() << " bytes)";

    // Another moment gives another PDF; NULL gives back the machine's clock.
    ASSERT_EQ(kolva_set_clock("2025-03-02"), KOLVA_OK);
    KOLVA();
    EXPECT_FALSE(fileBytes(mine) == b);
    ASSERT_EQ(kolva_set_clock(nullptr), KOLVA_OK);
    KOLVA();
    double today = 0;
    kolva_global_get_number("GLO:FECHA", &today);
    // The machine's date has to be later than the fixed 1 March 2025 for this to hold.
    EXPECT_GT(today, fecha);

    // Each text fails at a different step: a well-formed date that the calendar lacks, a wrong
    // form, an hour beyond the day, and bytes that are not text. The last has its own code,
    // KOLVA_E_INVALID_DATA.
    struct Bad {
        const char* text;
        int code;
        const char* says;
    } bad[] = {{"2025-02-30", KOLVA_E_ARGUMENT, "is not a calendar date"},
               {"01/03/2025", KOLVA_E_ARGUMENT, "is not a date"},
               {"2025-03-01T25:00", KOLVA_E_ARGUMENT, "is not a time of day"},
               {"2025-03-01\xc3", KOLVA_E_INVALID_DATA, "not valid UTF-8"}};
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kolva_set_clock(c.text), c.code);
        EXPECT_NE(lastError().find(c.says), std::string::npos) << lastError();
        EXPECT_EQ(lastError().rfind("kolva_set_clock", 0), 0u) << lastError();
    }
    const std::string longText(100000, '7');
    EXPECT_EQ(kolva_set_clock(longText.c_str()), KOLVA_E_ARGUMENT);
    // The value is not quoted in full: the error stays short and gives the length of 100000 bytes.
    EXPECT_LT(lastError().size(), 300u);
    EXPECT_NE(lastError().find("100000 bytes"), std::string::npos) << lastError();
    kolva_close();
    EXPECT_EQ(kolva_load_company(), KOLVA_E_STATE);
}

// Text the library takes must be UTF-8; long values are shown by their start and length.
TEST_F(ApiTest, TextThatIsNotUtf8IsRefusedAndLongValuesAreCut) {
    // One text for each way to break UTF-8: a byte that cannot occur, a lead byte at the end
    // without its follower, an overlong form of the zero character, a surrogate, and a follower
    // without a lead byte.
    const char* const bad[] = {"\xff", "caf\xc3", "\xc0\x80", "\xed\xa0\x80", "ok\x80"};
    const std::string before = globalText("TAV:TYPEFACE");
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kolva_global_set_text("TAV:TYPEFACE", text), KOLVA_E_INVALID_DATA);
        EXPECT_NE(lastError().find("not valid UTF-8"), std::string::npos) << lastError();
        EXPECT_EQ(kolva_global_set_text("TAV:NCOPIAS", text), KOLVA_E_INVALID_DATA);
    }
    EXPECT_EQ(globalText("TAV:TYPEFACE"), before);
    EXPECT_EQ(kolva_global_set_text("TAV:TYPEFACE", "Señal"), KOLVA_OK);

    // 1 << 20 is 1048576, the length that the errors below must name.
    const std::string huge(1 << 20, 'x');
    struct Case {
        const char* what;
        int code;
        // Each row calls a different function, so the call is kept as a function object; it refers
        // to huge, which lives until the test ends.
        std::function<int()> call;
    } cases[] = {
        {"a long value of a text global", KOLVA_E_INVALID_DATA,
         [&] { return kolva_global_set_text("TAV:TYPEFACE", huge.c_str()); }},
        {"a long value of a number global", KOLVA_E_INVALID_DATA,
         [&] { return kolva_global_set_text("TAV:NCOPIAS", huge.c_str()); }},
        {"a long unknown global", KOLVA_E_ARGUMENT,
         [&] { return kolva_global_set_text(huge.c_str(), "1"); }},
        {"a long unknown file", KOLVA_E_ARGUMENT,
         [&] { return kolva_record_validate(huge.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_LT(lastError().size(), 400u);
        EXPECT_NE(lastError().find("1048576"), std::string::npos) << lastError();
    }

    // The path is refused as text before a missing file could be reported, and the error shows the
    // bad byte escaped as \xE9.
    EXPECT_EQ(kolva_open("demo\xe9.sqlite"), KOLVA_E_INVALID_DATA);
    EXPECT_NE(lastError().find("demo\\xE9.sqlite"), std::string::npos) << lastError();

    // A name that is not UTF-8 is shown with its bad bytes escaped: the error is UTF-8 itself.
    EXPECT_EQ(kolva_global_set_text("TAV:DESTIN\xd1", "x"), KOLVA_E_ARGUMENT);
    EXPECT_EQ(lastError().rfind("no global \"TAV:DESTIN\\xD1\" (", 0), 0u) << lastError();

    // A record's text that is not UTF-8 is bad data, as a missing terminator is.
    unsigned char* emp = kolva_record("EMP", nullptr);
    std::memset(emp, 0, KOLVA_EMP_SIZE);
    std::strcpy(reinterpret_cast<char*>(emp) + KOLVA_EMP_EMPLEADO, "E1");
    // The literal is split because a hex escape takes as many hex digits as follow it: written in
    // one piece, the A would be read as part of \xd1.
    std::strcpy(reinterpret_cast<char*>(emp) + KOLVA_EMP_APELLIDOS,
                "PE\xd1"
                "A");
    EXPECT_EQ(kolva_record_validate("EMP"), KOLVA_E_INVALID_DATA);
    // The bytes are P, E, 0xD1, A. 0xD1 opens a two-byte character but A cannot continue it, so
    // the fault is placed at byte 3 of 4.
    EXPECT_EQ(lastError(),
              "bad data in EMP.APELLIDOS (EMPLEADO=E1): text that is not valid UTF-8 "
              "(byte 3 of 4)");
    std::memset(emp, 0, KOLVA_EMP_SIZE);
}

TEST_F(ApiTest, VersionIsTheRelease) {
    const std::string v = kolva_version();
    // Two dots mean three parts; the numbers themselves are left open, so a new release does not
    // break the test.
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

}  // namespace
