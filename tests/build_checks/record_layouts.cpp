// Record layouts are checked when the program is built: each case but GOOD must not compile (see
// CMakeLists.txt).
#include "host/layouts.h"

namespace kolva::host {

#if defined(KOLVA_CASE_GOOD)
// wellFormed and fieldIndex run inside constant expressions, so a layout that breaks a rule, or a
// field name missing from the table, stops the build. One branch is compiled at a time, and its
// table has a single mistake, so no other check can hide the one under test.
constexpr Field kFields[] = {{"CODE", 0, FieldType::kText, 5, kKey},
                             {"DAY", 5, FieldType::kDate, 4},
                             {"AMOUNT", 9, FieldType::kReal, 8},
                             {"COUNT", 17, FieldType::kLong, 4}};
// The fields meet without gaps: 0+5=5, 5+4=9, 9+8=17, and 17+4=21 is the record's length.
static_assert(wellFormed(RecordLayout{"T", kFields, 21}));
static_assert(wellFormed(kMsp) && wellFormed(kWdum));
#elif defined(KOLVA_CASE_OVERLAP)
constexpr Field kFields[] = {{"CODE", 0, FieldType::kText, 5}, {"DAY", 4, FieldType::kDate, 4}};
static_assert(wellFormed(RecordLayout{"T", kFields, 8}));
#elif defined(KOLVA_CASE_OUT_OF_ORDER)
// Nothing overlaps and 5+4=9 fits the record, so only the order is wrong.
constexpr Field kFields[] = {{"DAY", 5, FieldType::kDate, 4}, {"CODE", 0, FieldType::kText, 5}};
static_assert(wellFormed(RecordLayout{"T", kFields, 9}));
#elif defined(KOLVA_CASE_DUPLICATE_NAME)
constexpr Field kFields[] = {{"CODE", 0, FieldType::kText, 5}, {"code", 5, FieldType::kText, 5}};
static_assert(wellFormed(RecordLayout{"T", kFields, 10}));
#elif defined(KOLVA_CASE_BEYOND_THE_RECORD)
// AMOUNT would end at 5+8=13, one byte past the record's 12.
constexpr Field kFields[] = {{"CODE", 0, FieldType::kText, 5}, {"AMOUNT", 5, FieldType::kReal, 8}};
static_assert(wellFormed(RecordLayout{"T", kFields, 12}));
#elif defined(KOLVA_CASE_WIDTH_OF_TYPE)
constexpr Field kFields[] = {{"AMOUNT", 0, FieldType::kReal, 4}};
static_assert(wellFormed(RecordLayout{"T", kFields, 4}));
#elif defined(KOLVA_CASE_SCRATCH_WITHOUT_FIELD)
static_assert(wellFormed(RecordLayout{"T", {}, 4, kScratch}));
#elif defined(KOLVA_CASE_UNKNOWN_FIELD_NAME)
constexpr Field kFields[] = {{"CODE", 0, FieldType::kText, 5}};
constexpr const Field& kCode = kFields[fieldIndex(kFields, "COED")];
#else
#error "unknown case"
#endif

}  // namespace kolva::host
