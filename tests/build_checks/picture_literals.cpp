// Pictures written in the program are parsed when it is built: each case but GOOD must not
// compile (see CMakeLists.txt).
#include "report/layout.h"
#include "report/picture.h"

namespace kolva::report {

#if defined(KOLVA_CASE_GOOD)
// The branch that must build holds valid literals, a numeric picture whose parsed parts are
// asserted and a control with a picture. The other branches hold one malformed constant apiece,
// and constexpr forces the parsing into the build.
constexpr PictureLiteral kPictures[] = {"n-12b", "n03", "n5.2",          "d6.b",
                                        "t4.",   "s35", "pPagina <<<#p", ""};
constexpr NumericPicture kNumeric = numericPicture("n13b");
static_assert(kNumeric.width == 13 && kNumeric.blankWhenZero);
constexpr ControlDef kControl = {1, "?X", ControlKind::kVariable, "X", "n11b", 0, 0, 0, 0};
#elif defined(KOLVA_CASE_DECIMALS_WIDER_THAN_WIDTH)
// Five decimals would fill the whole width of five; n5.2 above leaves room and is accepted.
constexpr PictureLiteral kPicture = "n5.5";
#elif defined(KOLVA_CASE_UNKNOWN_KIND)
constexpr PictureLiteral kPicture = "x12";
#elif defined(KOLVA_CASE_TRAILING_CHARACTER)
constexpr PictureLiteral kPicture = "n12bb";
#elif defined(KOLVA_CASE_DATE_WITHOUT_SEPARATOR)
constexpr PictureLiteral kPicture = "d6";
#elif defined(KOLVA_CASE_PATTERN_WITHOUT_DIGITS)
constexpr PictureLiteral kPicture = "pPagina p";
#elif defined(KOLVA_CASE_BAD_CONTROL_PICTURE)
constexpr ControlDef kControl = {1, "?X", ControlKind::kVariable, "X", "n-x12", 0, 0, 0, 0};
#elif defined(KOLVA_CASE_NUMERIC_FROM_A_TEXT_PICTURE)
// s12 is well formed as a picture, like s35 above, but numericPicture takes only numeric ones.
constexpr NumericPicture kNumeric = numericPicture("s12");
#else
#error "unknown case"
#endif

}  // namespace kolva::report
