// The employee's page rendered from data made by hand: what it escapes, which language a browser
// gets, what the lines, balances and chart show, and that the refusal page shows nothing.

#include "server/self_service_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace kolva::server {
namespace {

// A loan of two recorded movements and three projected installments, the second paid.
SelfServicePage samplePage() {
    SelfServicePage p;
    p.employee = "52345678";
    p.employeeName = "PEREZ GOMEZ ANA";
    p.loan = "V-22-014";
    p.description = "LIBRE INVERSION";
    p.loanClass = "LI";
    p.classDescription = "Libre inversion";
    p.value = 3000000;
    p.loanDate = "2022-01-10";
    p.firstInstallment = "2022-01-30";
    p.term = 3;
    p.daysBetween = 30;
    p.rate = 18;
    p.installment = 1000000;
    // Set by hand like the other figures; changing the lines does not move it.
    p.recordedBalance = 1000000;
    p.asOf = "2022-03-15";
    p.pdfHref = "/s/TOKEN/statement.pdf";
    PageLine a;
    a.recorded = true;
    a.date = "2022-01-30";
    a.concepto = "DN01";
    a.description = "Descuento nomina";
    // Capital and interest make up the installment: 955,000 + 45,000 = 1,000,000. The interest is
    // 3,000,000 x 18% / 360 x 30 days.
    a.capital = 955000;
    a.interest = 45000;
    a.paid = "!";
    a.notes = {"movimiento del libro 30.01.2022 concepto DN01 tipo K: 955,000 al capital"};
    // Copies the concepto, amounts and notes of the first movement; only the date and the paid
    // mark differ, so its note still names 30.01.2022.
    PageLine b = a;
    b.date = "2022-02-28";
    b.paid = "";
    PageLine c;
    c.date = "2022-01-30";
    c.capital = 955000;
    c.interest = 45000;
    // The loan's value less this capital: 3,000,000 - 955,000.
    c.balance = 2045000;
    c.paid = "!";
    c.notes = {"cuota 1: saldo inicial 3,000,000",
               "interes: saldo 3,000,000 x 18% / 360 x 30 dias"};
    PageLine d = c;
    d.date = "2022-03-01";
    d.balance = 1076000;
    d.paid = "";
    PageLine e = c;
    e.date = "2022-03-31";
    // The last installment repays all that is left, hence the balance of 0; its interest is
    // 1,076,000 x 18% / 360 x 30 = 16,140.
    e.capital = 1076000;
    e.interest = 16140;
    e.balance = 0;
    e.paid = "";
    // Ordered by date, with the movement before the installment on 30 January. The tests count
    // lines from 1 in this order: 1 and 3 are recorded, 2, 4 and 5 projected, 1 and 2 paid.
    p.lines = {a, c, b, d, e};
    // Has to come after the lines, value and date it is worked out from. On 15 March it gives
    // 1,076,000, the balance of the 1 March installment.
    p.projectedBalance = projectedBalanceOn(p.lines, p.value, p.asOf);
    // Typed in, not summed by code. The interest is 4 x 45,000 + 16,140 = 196,140, and the last
    // figure, 4,017,000 + 196,140 = 4,213,140, is what the page shows as the amount to pay.
    p.totals = {4017000, 196140, 0, 0, 5107140, 4213140};
    return p;
}

// Counts matches that do not overlap. The needle must not be empty: the search moves on by its
// length and would never end.
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// What the policy `default-src 'self'` would block or what would run from the data: inline
// script or style, event handlers, anything from another origin.
void expectNothingInline(const std::string& html) {
    std::smatch m;
    const std::regex script("<script[^>]*>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script);
         it != std::sregex_iterator(); ++it) {
        // A script tag is accepted only with a src attribute, which rules out script written into
        // the page.
        EXPECT_NE(it->str().find(" src=\""), std::string::npos) << it->str();
    }
    EXPECT_EQ(html.find("<style"), std::string::npos);
    // Inside a tag (escaped text holds no '<').
    EXPECT_FALSE(std::regex_search(html, m, std::regex("<[^>]*\\sstyle\\s*=[^>]*>"))) << m.str();
    // The white space before "on" keeps attributes such as content= from matching, and [^>]* keeps
    // the match inside one tag, so escaped text that reads onerror= does no harm.
    EXPECT_FALSE(
        std::regex_search(html, m, std::regex("<[^>]*\\son[a-z]+\\s*=[^>]*>", std::regex::icase)))
        << m.str();
    EXPECT_FALSE(std::regex_search(html, m, std::regex("(src|href)=\"(https?:)?//"))) << m.str();
}

TEST(SelfServicePage, EscapesHostileLoanNumbersNamesAndNotes) {
    SelfServicePage p = samplePage();
    p.loan = "<script>alert(1)</script>\"'&";
    p.employeeName = "\"><img src=x onerror=alert(2)>";
    p.employee = "E'1";
    p.description = "</title><style>*{}</style>";
    // Two literals, because a hex escape takes every hex digit that follows: "\x01b" would be the
    // single character 0x1B.
    p.classDescription =
        "a\x01"
        "b";
    p.lines[0].concepto = "<b>";
    p.lines[0].notes = {"x <svg onload=alert(3)>"};
    // The quotes try to end the href attribute early and start an event handler; the link has to
    // be escaped like any text.
    p.pdfHref = "/s/a\"onmouseover=\"alert(4)/statement.pdf";
    const std::string html = renderSelfServicePage(p, PageLanguage::kSpanish);
    expectNothingInline(html);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<svg onload"), std::string::npos);
    // This also means that the page's own markup cannot use a bare <b> element.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"),
              std::string::npos);
    EXPECT_NE(html.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    EXPECT_NE(html.find("href=\"/s/a&quot;onmouseover=&quot;alert(4)/statement.pdf\""),
              std::string::npos);
    // The control character is not passed on; the downloaded file's name holds no markup.
    EXPECT_EQ(html.find('\x01'), std::string::npos);
    // Each character of the loan number that is not kept becomes one underscore: the ")</" in the
    // middle gives three, and the final ">\"'&" gives four.
    EXPECT_NE(html.find("download=\"estado-de-cuenta-_script_alert_1___script____.pdf\""),
              std::string::npos);
}

TEST(SelfServicePage, EscapeHtmlKeepsUtf8AndReplacesWhatIsNot) {
    struct Case {
        std::string in, out, why;
    } cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f", "the five markup characters"},
        {"PEÑA Ó €𝄞", "PEÑA Ó €𝄞", "two-, three- and four-byte characters kept"},
        {"A\xD1", "A\xEF\xBF\xBD", "a field cut inside a character"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "an overlong '/'"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "a surrogate"},
        {"\xF4\x90\x80\x80", std::string(12, ' '), "beyond U+10FFFF"},
        {"a\tb\nc\x00"
         "d\x1b\x7f",
         "a\tb\nc\xEF\xBF\xBD"
         "d\xEF\xBF\xBD\xEF\xBF\xBD",
         "tab and line feed kept, other controls replaced"},
        {"\xC2\x85", "\xEF\xBF\xBD\xEF\xBF\xBD", "a C1 control"},
    };
    // Rows 5 and 6 are completed here by index, so a new row placed before them means changing
    // these numbers. Row 5 expects four replacement characters, one for each byte of F4 90 80 80.
    cases[5].out.clear();
    for (int i = 0; i < 4; ++i) cases[5].out += "\xEF\xBF\xBD";
    // The literal in the table ends at its NUL when it becomes a std::string. The explicit length
    // of 9 keeps the NUL and the three bytes after it.
    cases[6].in = std::string("a\tb\nc\0d\x1b\x7f", 9);
    // Replacement goes byte by byte, not by sequence: the three bytes of the surrogate give three
    // U+FFFD, and the two bytes of the C1 control give two, although they are well-formed UTF-8.
    for (const Case& c : cases) EXPECT_EQ(escapeHtml(c.in), c.out) << c.why;
}

// Each language takes its best q-value, from its own ranges or else the wildcard, and the higher
// one wins. In "es;q=0.9, en-US;q=0.8, en;q=1" English has 1 against 0.9. In "en;q=0.5, *;q=0.9"
// Spanish has 0.9 from the wildcard, while English keeps the 0.5 it was named with.
TEST(SelfServicePage, LanguageFollowsAcceptLanguage) {
    struct Case {
        const char* header;
        PageLanguage expected;
    } cases[] = {
        {"", PageLanguage::kSpanish},
        {"es-CO,es;q=0.9", PageLanguage::kSpanish},
        {"en", PageLanguage::kEnglish},
        {"en-US,en;q=0.9,es;q=0.8", PageLanguage::kEnglish},
        {"es;q=0.8, en-GB;q=0.9", PageLanguage::kEnglish},
        {"EN-gb", PageLanguage::kEnglish},
        {"fr-FR,fr;q=0.9,en;q=0.5", PageLanguage::kEnglish},  // Spanish not acceptable at all
        {"fr-FR,fr;q=0.9", PageLanguage::kSpanish},           // neither: the default
        {"en;q=0", PageLanguage::kSpanish},                   // English refused
        {"es, en", PageLanguage::kSpanish},                   // equal: the first named
        {"en, es", PageLanguage::kEnglish},
        {"*", PageLanguage::kSpanish},
        {"es;q=0.1, *;q=0.5", PageLanguage::kEnglish},  // English through the wildcard
        {"en;q=0.5, *;q=0.9", PageLanguage::kSpanish},  // Spanish through the wildcard
        {"en;q=2", PageLanguage::kSpanish},             // malformed q-values are ignored
        {"en;q=0.5000", PageLanguage::kSpanish},
        {"en;q=abc", PageLanguage::kSpanish},
        {"en;level=1", PageLanguage::kSpanish},
        {"en;q=1.000", PageLanguage::kEnglish},
        {" en ; q = 0.7 , es ; q=0.6", PageLanguage::kEnglish},
        {"english", PageLanguage::kSpanish},  // not the subtag "en"
        {",,;,en", PageLanguage::kEnglish},
        {"es;q=0.9, en-US;q=0.8, en;q=1", PageLanguage::kEnglish},  // any range of English
    };
    for (const Case& c : cases) {
        // The quotes in the message make an empty header, or one with outer spaces, readable in a
        // failure.
        EXPECT_EQ(chooseLanguage(c.header), c.expected) << '"' << c.header << '"';
    }
}

TEST(SelfServicePage, ShowsLinesBalancesAndTheDownloadInEitherLanguage) {
    const SelfServicePage p = samplePage();
    const std::string es = renderSelfServicePage(p, PageLanguage::kSpanish);
    const std::string en = renderSelfServicePage(p, PageLanguage::kEnglish);
    expectNothingInline(es);
    EXPECT_NE(es.find("<html lang=\"es\">"), std::string::npos);
    EXPECT_NE(en.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(es.find("Saldo registrado"), std::string::npos);
    EXPECT_NE(en.find("Recorded balance"), std::string::npos);
    // Both dates come from the same asOf, 2022-03-15; only the wording and the date format change
    // with the language.
    EXPECT_NE(es.find("Saldo proyectado al 15/03/2022"), std::string::npos);
    EXPECT_NE(en.find("Projected balance on 15 Mar 2022"), std::string::npos);
    // On 15 March the installment of 1 March stands: 1,076,000.
    EXPECT_NE(es.find("id=\"projected-balance\">1,076,000<"), std::string::npos);
    EXPECT_NE(es.find("id=\"recorded-balance\">1,000,000<"), std::string::npos);
    EXPECT_NE(es.find("id=\"amount-to-pay\">4,213,140<"), std::string::npos);
    EXPECT_NE(es.find("<a class=\"button\" id=\"download\" href=\"/s/TOKEN/statement.pdf\""),
              std::string::npos);

    // The class attribute is left open in the needle, because a paid line has a further class
    // after this one.
    EXPECT_EQ(count(es, "<tr class=\"line recorded"), 2);
    EXPECT_EQ(count(es, "<tr class=\"line projected"), 3);
    EXPECT_EQ(count(es, " paid\" id=\"line-"), 2);
    // One block of notes for each of the five lines; b, d and e have theirs from the lines they
    // were copied from.
    EXPECT_EQ(count(es, "<details>"), 5);
    // The notes in the clerk's words, marked Spanish on the English page too.
    EXPECT_NE(en.find("<ul lang=\"es\"><li>cuota 1: saldo inicial 3,000,000</li><li>interes: "),
              std::string::npos);
    // A recorded movement shows no balance; an installment shows capital plus interest.
    EXPECT_NE(es.find("id=\"line-1\"><th scope=\"row\" data-label=\"No.\">001</th>"),
              std::string::npos);
    // The last installment: 1,076,000 + 16,140 = 1,092,140, with nothing left to pay after it.
    EXPECT_NE(es.find("data-label=\"Cuota\">1,092,140</td><td class=\"num balance\" "
                      "data-label=\"Saldo\">0</td>"),
              std::string::npos);
    EXPECT_NE(es.find("data-label=\"Saldo\"></td>"), std::string::npos);
    // The paid mark is explained once in the legend and spoken on each paid line.
    EXPECT_NE(es.find("! (pagada)"), std::string::npos);
    EXPECT_EQ(count(es, "<span class=\"vh\">pagada</span>"), 2);
    EXPECT_NE(es.find("<tfoot>"), std::string::npos);
}

TEST(SelfServicePage, ChartDrawsEveryDatedLineFromTheSameRows) {
    SelfServicePage p = samplePage();
    const std::string html = renderSelfServicePage(p, PageLanguage::kSpanish);
    std::vector<std::pair<double, double>> at;  // x, y of each point in line order
    std::vector<std::string> balances;
    // Groups: 1 shape, 2 kind, 3 x, 4 y, 5 line number, 6 date, 7 balance. The pattern fixes the
    // order of the attributes, so reordering them in the renderer makes points go unmatched, and
    // the count of five below then fails.
    const std::regex point(
        "<(circle|rect) class=\"point (recorded|projected)\" (?:cx|x)=\"([0-9.]+)\" "
        "(?:cy|y)=\"([0-9.]+)\"[^>]* data-line=\"([0-9]+)\" data-date=\"([0-9-]+)\" "
        "data-balance=\"(-?[0-9]+)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), point);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const std::size_t line = std::stoul(m[5]);
        // Line numbers start at 1. Both bounds are asserted first, since 0 - 1 would wrap round
        // and index far outside the lines.
        ASSERT_GE(line, 1u);
        ASSERT_LE(line, p.lines.size());
        EXPECT_EQ(m[6].str(), p.lines[line - 1].date);
        EXPECT_EQ(m[2].str() == "recorded", p.lines[line - 1].recorded);
        balances.push_back(m[7]);
        at.emplace_back(std::stod(m[3]), std::stod(m[4]));
    }
    // Recorded lines are drawn at the balance standing when they were made.
    EXPECT_EQ(balances,
              (std::vector<std::string>{"3000000", "2045000", "2045000", "1076000", "0"}));
    // Stops the test here if points are missing, before at[0] to at[4] are read.
    ASSERT_EQ(at.size(), 5u);
    EXPECT_LE(at[0].first, at[2].first);  // dates run left to right
    EXPECT_LT(at[2].first, at[4].first);
    // In SVG y grows downwards, so the smaller balance has the greater y: 2,045,000, then
    // 1,076,000, then 0.
    EXPECT_LT(at[1].second, at[3].second);  // a lower balance lies lower
    EXPECT_LT(at[3].second, at[4].second);
    EXPECT_NE(html.find("role=\"img\" aria-labelledby=\"chart-title\" "
                        "aria-describedby=\"chart-text\""),
              std::string::npos);
    // The text alternative names the first and the last point of the chart with their dates.
    EXPECT_NE(html.find("de 3,000,000 el 30/01/2022 a 0 el 31/03/2022."), std::string::npos);

    p.lines.clear();  // nothing dated: no chart at all
    EXPECT_EQ(renderSelfServicePage(p, PageLanguage::kSpanish).find("<svg"), std::string::npos);
}

TEST(SelfServicePage, ProjectedBalanceIsTheLastInstallmentOnOrBeforeTheDay) {
    const SelfServicePage p = samplePage();
    struct Case {
        const char* day;
        // Whole amounts of this size are exact in a double, so the comparison below can be for
        // equality.
        double balance;
    } cases[] = {
        {"2022-01-29", 3000000},  // before the first installment: the loan's value
        {"2022-01-30", 2045000},  // on an installment's day: after it
        {"2022-02-28", 2045000},  // a recorded movement changes nothing
        {"2022-03-01", 1076000}, {"2030-01-01", 0}, {"not a date", 3000000},
    };
    // "not a date" must give the loan's value. Compared as plain text it would sort after every
    // date, because n follows 2, and would give the last balance, 0.
    for (const Case& c : cases)
        EXPECT_EQ(projectedBalanceOn(p.lines, p.value, c.day), c.balance) << c.day;
}

TEST(SelfServicePage, DeniedPageIsSpanishAndHoldsNoData) {
    const std::string html = renderDeniedPage();
    expectNothingInline(html);
    EXPECT_NE(html.find("<html lang=\"es\">"), std::string::npos);
    EXPECT_NE(html.find("Este enlace ya no sirve"), std::string::npos);
    // Neither the table, chart or list of loan data nor the link to the PDF may appear, not even
    // as a word in the markup.
    for (const char* absent : {"<table", "<svg", "<dl", "download", "statement.pdf"}) {
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    }
    // Searches the markup as well as the text: three digits in a row in an attribute or a file
    // name would fail too.
    EXPECT_FALSE(std::regex_search(html, std::regex("[0-9]{3}"))) << "no figure of any kind";
}

TEST(SelfServicePage, TroublePagesSayWhatToDoAndHoldNoData) {
    for (unsigned status : {404u, 422u, 500u, 503u}) {
        const std::string html = renderTroublePage(status);
        expectNothingInline(html);
        EXPECT_NE(html.find("<html lang=\"es\">"), std::string::npos);
        EXPECT_EQ(html.find("<table"), std::string::npos) << status;
        // This keeps the status code itself off the page, since 404 is three digits.
        EXPECT_FALSE(std::regex_search(html, std::regex("[0-9]{3}"))) << status;
    }
    // These three statuses have wording of their own to check; 422 goes through the common checks
    // alone.
    EXPECT_NE(renderTroublePage(503).find("ocupado"), std::string::npos);
    EXPECT_NE(renderTroublePage(404).find("No encontramos"), std::string::npos);
    EXPECT_NE(renderTroublePage(500).find("No pudimos"), std::string::npos);
}

TEST(SelfServicePage, AssetsAreTheProgramsOwn) {
    const std::optional<Asset> css = selfServiceAsset("self-service.css");
    const std::optional<Asset> js = selfServiceAsset("self-service.js");
    // Both must be present before they are dereferenced below.
    ASSERT_TRUE(css && js);
    EXPECT_EQ(css->contentType, "text/css; charset=utf-8");
    EXPECT_EQ(js->contentType, "text/javascript; charset=utf-8");
    EXPECT_NE(css->body.find("@media print"), std::string_view::npos);
    EXPECT_NE(js->body.find("getElementById(\"tools\")"), std::string_view::npos);
    EXPECT_EQ(css->etag.size(), 66u);
    EXPECT_NE(css->etag, js->etag);
    // Names have to match exactly: an empty one, a path leading up, a trailing slash and an
    // unknown file all give no asset.
    for (const char* name : {"", "../self-service.css", "self-service.css/", "x.css"}) {
        EXPECT_FALSE(selfServiceAsset(name)) << name;
    }
    // Everything the page refers to is there.
    const std::string html = renderSelfServicePage(samplePage(), PageLanguage::kSpanish);
    // samplePage leaves assetBase unset, so the default folder /s/assets/ is expected. The quotes
    // on both sides make the needle the complete attribute value.
    for (const char* name : {"self-service.css", "self-service.js"}) {
        EXPECT_NE(html.find(std::string("\"/s/assets/") + name + "\""), std::string::npos);
    }
}

}  // namespace
}  // namespace kolva::server
