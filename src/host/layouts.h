// The host's files as this module sees them: the fields it reads, at the offsets of the host's
// records. Gaps between offsets belong to host fields the module does not touch.
//
// text(?) fields, whose size only the host fixes, are given the width the layout leaves them (the
// gap to the next listed offset); a last text(?) field of a record gets the width chosen in
// docs/schema.md. DCPT, VCPT and CIA are reached only through SQL or host routines; their layouts
// exist to give the schema and the fetches one description.
#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "host/record.h"

namespace kolva::host {

using enum FieldType;

// Each file's fields are one list, one field per line as the record layouts are read:
//   X(NAME, offset, type, width)        or   X(NAME, offset, type, width, kKey)
// KOLVA_RECORD_FIELDS (record.h) makes of it the file's descriptor table kFields and a named
// reference per field (msp::EMPLEADO). wellFormed() checks every layout when the program is built.
// clang-format off

namespace msp {
#define KOLVA_FIELDS(X) \
    X(EMPLEADO, 0, kText, 21, kKey) \
    X(N_PRESTAMO, 21, kText, 13, kKey) \
    X(DESCRIPCION, 34, kText, 31) \
    X(F_PRESTAMO, 65, kDate, 4) \
    X(F_APROBADO, 69, kDate, 4) \
    X(CLASE_PRE, 73, kText, 5) \
    X(F_INICIO, 78, kDate, 4) \
    X(VALOR, 82, kReal, 8) \
    X(VLRSALDO, 90, kReal, 8) \
    X(VLRABONADO, 98, kReal, 8) \
    X(PLAZO, 106, kLong, 4) \
    X(AMORTIZACION, 110, kLong, 4) \
    X(MODALIDAD, 127, kText, 2) \
    X(I, 129, kReal, 8) \
    X(VLRNOEXENTO, 137, kReal, 8) \
    X(DIASINTERES, 145, kLong, 4) \
    X(CUOTA, 167, kReal, 8) \
    X(FACTOR, 175, kReal, 8) \
    X(TIPOANO, 185, kText, 2) \
    X(FORMAPAGO, 187, kText, 17)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace msp

namespace lib {
#define KOLVA_FIELDS(X) \
    X(EMPLEADO, 0, kText, 21) \
    X(N_PRESTAMO, 21, kText, 22) \
    X(FECHA, 43, kDate, 4) \
    X(CONCEPTO, 57, kText, 7) \
    X(VALOR, 64, kReal, 8) \
    X(VLRPAGADO, 72, kReal, 8) \
    X(VAL_POR, 80, kText, 2) \
    X(MARCA, 82, kText, 2) \
    X(TIPOMOV, 84, kText, 2) \
    X(VALOR_P, 86, kReal, 8)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace lib

namespace emp {
#define KOLVA_FIELDS(X) \
    X(EMPLEADO, 0, kText, 21, kKey) \
    X(APELLIDOS, 21, kText, 161) \
    X(NOMBRES, 182, kText, 213) \
    X(TIPO_NOM, 395, kText, 5) \
    X(CLASE_NOM, 400, kText, 21)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace emp

namespace cmp {
#define KOLVA_FIELDS(X) \
    X(CLASE_PRE, 0, kText, 5, kKey) \
    X(DESCRIPCION, 5, kText, 31) \
    X(CPTINTERES, 46, kText, 23) \
    X(CPTSEGURO, 69, kText, 23)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace cmp

namespace cpt {
#define KOLVA_FIELDS(X) \
    X(CONCEPTO, 0, kText, 5, kKey) \
    X(DESCRIPCION, 5, kText, 41)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace cpt

namespace tnm {
#define KOLVA_FIELDS(X) \
    X(TIPO_NOM, 0, kText, 5, kKey) \
    X(DIAS, 52, kReal, 8)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace tnm

namespace fpf {
#define KOLVA_FIELDS(X) \
    X(FORMAPAGO, 0, kText, 17, kKey) \
    X(DESCRIPCION, 17, kText, 31)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace fpf

namespace pcd {
#define KOLVA_FIELDS(X) \
    X(TIPO_NOM, 0, kText, 5, kKey) \
    X(CLASE_NOM, 5, kText, 5, kKey) \
    X(EMPLEADO, 10, kText, 21, kKey) \
    X(N_PRESTAMO, 31, kText, 13, kKey) \
    X(ANO, 70, kText, 5, kKey) \
    X(MES, 75, kText, 3, kKey) \
    X(PERIODO, 78, kText, 3, kKey) \
    X(VLROTROS, 89, kReal, 8) \
    X(VLRBRUTO, 97, kReal, 8) \
    X(VLRINTERES, 105, kReal, 8)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace pcd

namespace cpr {
#define KOLVA_FIELDS(X) \
    X(TIPO_NOM, 0, kText, 5) \
    X(CLASE_NOM, 5, kText, 5) \
    X(ANO, 10, kText, 5) \
    X(MES, 15, kText, 3) \
    X(PERIODO, 18, kText, 185) \
    X(F_INICIAL, 203, kDate, 4) \
    X(F_FINAL, 207, kDate, 4)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace cpr

namespace mam {
#define KOLVA_FIELDS(X) \
    X(DESCRIPCION, 13, kText, 21)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace mam

// The scratch file for free SQL: the first column of a fetched row lands in VALUE as text,
// whatever the column is called.
namespace wdum {
#define KOLVA_FIELDS(X) \
    X(VALUE, 0, kText, 256)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace wdum

namespace dcpt {
#define KOLVA_FIELDS(X) \
    X(CNSMSPS, 0, kText, 13) \
    X(VALOR, 13, kReal, 8) \
    X(FCH_TRAMITE, 21, kDate, 4)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace dcpt

namespace vcpt {
#define KOLVA_FIELDS(X) \
    X(VARIABLE, 0, kText, 31, kKey) \
    X(CONCEPTO, 31, kText, 23, kKey) \
    X(VALOR, 54, kText, 31)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace vcpt

namespace cia {
#define KOLVA_FIELDS(X) \
    X(NOMBRE, 0, kText, 101)
KOLVA_RECORD_FIELDS(KOLVA_FIELDS)
#undef KOLVA_FIELDS
}  // namespace cia

// clang-format on

inline constexpr RecordLayout kMsp{"MSP", msp::kFields, 204};
static_assert(wellFormed(kMsp));
inline constexpr RecordLayout kLib{"LIB", lib::kFields, 94};
static_assert(wellFormed(kLib));
inline constexpr RecordLayout kEmp{"EMP", emp::kFields, 421};
static_assert(wellFormed(kEmp));
inline constexpr RecordLayout kCmp{"CMP", cmp::kFields, 92};
static_assert(wellFormed(kCmp));
inline constexpr RecordLayout kCpt{"CPT", cpt::kFields, 46};
static_assert(wellFormed(kCpt));
inline constexpr RecordLayout kTnm{"TNM", tnm::kFields, 60};
static_assert(wellFormed(kTnm));
inline constexpr RecordLayout kFpf{"FPF", fpf::kFields, 48};
static_assert(wellFormed(kFpf));
inline constexpr RecordLayout kPcd{"PCD", pcd::kFields, 113};
static_assert(wellFormed(kPcd));
inline constexpr RecordLayout kCpr{"CPR", cpr::kFields, 211};
static_assert(wellFormed(kCpr));
inline constexpr RecordLayout kMam{"MAM", mam::kFields, 34};
static_assert(wellFormed(kMam));
inline constexpr RecordLayout kWdum{"WDUM", wdum::kFields, 256, kScratch};
static_assert(wellFormed(kWdum));
inline constexpr RecordLayout kDcpt{"DCPT", dcpt::kFields, 25};
static_assert(wellFormed(kDcpt));
inline constexpr RecordLayout kVcpt{"VCPT", vcpt::kFields, 85};
static_assert(wellFormed(kVcpt));
inline constexpr RecordLayout kCia{"CIA", cia::kFields, 101};
static_assert(wellFormed(kCia));

// The tables of the schema, in creation order (WDUM is a scratch file, not a table).
inline constexpr std::array<const RecordLayout*, 13> kSchemaTables = {
    &kMsp, &kLib, &kEmp, &kCmp, &kCpt, &kTnm, &kFpf, &kPcd, &kCpr, &kDcpt, &kMam, &kVcpt, &kCia};
static_assert(std::none_of(kSchemaTables.begin(), kSchemaTables.end(),
                           [](const RecordLayout* t) { return t->scratch; }),
              "a scratch file is no table of the schema");

}  // namespace kolva::host
