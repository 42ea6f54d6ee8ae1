// The host's files as this module sees them: the fields it reads, at the offsets of the host's
// records. Gaps between offsets belong to host fields the module does not touch.
//
// text(?) fields, whose size only the host fixes, are given the width the layout leaves them (the
// gap to the next listed offset); a last text(?) field of a record gets the width chosen in
// docs/schema.md. DCPT, VCPT and CIA are reached only through SQL or host routines; their layouts
// exist to give the schema and the fetches one description.
#pragma once

#include <array>
#include <span>

#include "host/record.h"

namespace kolva::host {

using enum FieldType;

// One field per line, as the record layouts are read.
// clang-format off

namespace msp {
inline constexpr Field kFields[] = {
    {"EMPLEADO", 0, kText, 21, true},
    {"N_PRESTAMO", 21, kText, 13, true},
    {"DESCRIPCION", 34, kText, 31},
    {"F_PRESTAMO", 65, kDate, 4},
    {"F_APROBADO", 69, kDate, 4},
    {"CLASE_PRE", 73, kText, 5},
    {"F_INICIO", 78, kDate, 4},
    {"VALOR", 82, kReal, 8},
    {"VLRSALDO", 90, kReal, 8},
    {"VLRABONADO", 98, kReal, 8},
    {"PLAZO", 106, kLong, 4},
    {"AMORTIZACION", 110, kLong, 4},
    {"MODALIDAD", 127, kText, 2},
    {"I", 129, kReal, 8},
    {"VLRNOEXENTO", 137, kReal, 8},
    {"DIASINTERES", 145, kLong, 4},
    {"CUOTA", 167, kReal, 8},
    {"FACTOR", 175, kReal, 8},
    {"TIPOANO", 185, kText, 2},
    {"FORMAPAGO", 187, kText, 17},
};
inline constexpr const Field& EMPLEADO = kFields[0];
inline constexpr const Field& N_PRESTAMO = kFields[1];
inline constexpr const Field& DESCRIPCION = kFields[2];
inline constexpr const Field& F_PRESTAMO = kFields[3];
inline constexpr const Field& F_APROBADO = kFields[4];
inline constexpr const Field& CLASE_PRE = kFields[5];
inline constexpr const Field& F_INICIO = kFields[6];
inline constexpr const Field& VALOR = kFields[7];
inline constexpr const Field& VLRSALDO = kFields[8];
inline constexpr const Field& VLRABONADO = kFields[9];
inline constexpr const Field& PLAZO = kFields[10];
inline constexpr const Field& AMORTIZACION = kFields[11];
inline constexpr const Field& MODALIDAD = kFields[12];
inline constexpr const Field& I = kFields[13];
inline constexpr const Field& VLRNOEXENTO = kFields[14];
inline constexpr const Field& DIASINTERES = kFields[15];
inline constexpr const Field& CUOTA = kFields[16];
inline constexpr const Field& FACTOR = kFields[17];
inline constexpr const Field& TIPOANO = kFields[18];
inline constexpr const Field& FORMAPAGO = kFields[19];
}  // namespace msp

namespace lib {
inline constexpr Field kFields[] = {
    {"EMPLEADO", 0, kText, 21},
    {"N_PRESTAMO", 21, kText, 22},
    {"FECHA", 43, kDate, 4},
    {"CONCEPTO", 57, kText, 7},
    {"VALOR", 64, kReal, 8},
    {"VLRPAGADO", 72, kReal, 8},
    {"VAL_POR", 80, kText, 2},
    {"MARCA", 82, kText, 2},
    {"TIPOMOV", 84, kText, 2},
    {"VALOR_P", 86, kReal, 8},
};
inline constexpr const Field& EMPLEADO = kFields[0];
inline constexpr const Field& N_PRESTAMO = kFields[1];
inline constexpr const Field& FECHA = kFields[2];
inline constexpr const Field& CONCEPTO = kFields[3];
inline constexpr const Field& VALOR = kFields[4];
inline constexpr const Field& VLRPAGADO = kFields[5];
inline constexpr const Field& VAL_POR = kFields[6];
inline constexpr const Field& MARCA = kFields[7];
inline constexpr const Field& TIPOMOV = kFields[8];
inline constexpr const Field& VALOR_P = kFields[9];
}  // namespace lib

namespace emp {
inline constexpr Field kFields[] = {
    {"EMPLEADO", 0, kText, 21, true},
    {"APELLIDOS", 21, kText, 161},
    {"NOMBRES", 182, kText, 213},
    {"TIPO_NOM", 395, kText, 5},
    {"CLASE_NOM", 400, kText, 21},
};
inline constexpr const Field& EMPLEADO = kFields[0];
inline constexpr const Field& APELLIDOS = kFields[1];
inline constexpr const Field& NOMBRES = kFields[2];
inline constexpr const Field& TIPO_NOM = kFields[3];
inline constexpr const Field& CLASE_NOM = kFields[4];
}  // namespace emp

namespace cmp {
inline constexpr Field kFields[] = {
    {"CLASE_PRE", 0, kText, 5, true},
    {"DESCRIPCION", 5, kText, 31},
    {"CPTINTERES", 46, kText, 23},
    {"CPTSEGURO", 69, kText, 23},
};
inline constexpr const Field& CLASE_PRE = kFields[0];
inline constexpr const Field& DESCRIPCION = kFields[1];
inline constexpr const Field& CPTINTERES = kFields[2];
inline constexpr const Field& CPTSEGURO = kFields[3];
}  // namespace cmp

namespace cpt {
inline constexpr Field kFields[] = {
    {"CONCEPTO", 0, kText, 5, true},
    {"DESCRIPCION", 5, kText, 41},
};
inline constexpr const Field& CONCEPTO = kFields[0];
inline constexpr const Field& DESCRIPCION = kFields[1];
}  // namespace cpt

namespace tnm {
inline constexpr Field kFields[] = {
    {"TIPO_NOM", 0, kText, 5, true},
    {"DIAS", 52, kReal, 8},
};
inline constexpr const Field& TIPO_NOM = kFields[0];
inline constexpr const Field& DIAS = kFields[1];
}  // namespace tnm

namespace fpf {
inline constexpr Field kFields[] = {
    {"FORMAPAGO", 0, kText, 17, true},
    {"DESCRIPCION", 17, kText, 31},
};
inline constexpr const Field& FORMAPAGO = kFields[0];
inline constexpr const Field& DESCRIPCION = kFields[1];
}  // namespace fpf

namespace pcd {
inline constexpr Field kFields[] = {
    {"TIPO_NOM", 0, kText, 5, true},
    {"CLASE_NOM", 5, kText, 5, true},
    {"EMPLEADO", 10, kText, 21, true},
    {"N_PRESTAMO", 31, kText, 13, true},
    {"ANO", 70, kText, 5, true},
    {"MES", 75, kText, 3, true},
    {"PERIODO", 78, kText, 3, true},
    {"VLROTROS", 89, kReal, 8},
    {"VLRBRUTO", 97, kReal, 8},
    {"VLRINTERES", 105, kReal, 8},
};
inline constexpr const Field& TIPO_NOM = kFields[0];
inline constexpr const Field& CLASE_NOM = kFields[1];
inline constexpr const Field& EMPLEADO = kFields[2];
inline constexpr const Field& N_PRESTAMO = kFields[3];
inline constexpr const Field& ANO = kFields[4];
inline constexpr const Field& MES = kFields[5];
inline constexpr const Field& PERIODO = kFields[6];
inline constexpr const Field& VLROTROS = kFields[7];
inline constexpr const Field& VLRBRUTO = kFields[8];
inline constexpr const Field& VLRINTERES = kFields[9];
}  // namespace pcd

namespace cpr {
inline constexpr Field kFields[] = {
    {"TIPO_NOM", 0, kText, 5},
    {"CLASE_NOM", 5, kText, 5},
    {"ANO", 10, kText, 5},
    {"MES", 15, kText, 3},
    {"PERIODO", 18, kText, 185},
    {"F_INICIAL", 203, kDate, 4},
    {"F_FINAL", 207, kDate, 4},
};
inline constexpr const Field& TIPO_NOM = kFields[0];
inline constexpr const Field& CLASE_NOM = kFields[1];
inline constexpr const Field& ANO = kFields[2];
inline constexpr const Field& MES = kFields[3];
inline constexpr const Field& PERIODO = kFields[4];
inline constexpr const Field& F_INICIAL = kFields[5];
inline constexpr const Field& F_FINAL = kFields[6];
}  // namespace cpr

namespace mam {
inline constexpr Field kFields[] = {
    {"DESCRIPCION", 13, kText, 21},
};
inline constexpr const Field& DESCRIPCION = kFields[0];
}  // namespace mam

// The scratch file for free SQL: the first column of a fetched row lands in VALUE as text,
// whatever the column is called.
namespace wdum {
inline constexpr Field kFields[] = {
    {"VALUE", 0, kText, 256},
};
inline constexpr const Field& VALUE = kFields[0];
}  // namespace wdum

namespace dcpt {
inline constexpr Field kFields[] = {
    {"CNSMSPS", 0, kText, 13},
    {"VALOR", 13, kReal, 8},
    {"FCH_TRAMITE", 21, kDate, 4},
};
inline constexpr const Field& CNSMSPS = kFields[0];
inline constexpr const Field& VALOR = kFields[1];
inline constexpr const Field& FCH_TRAMITE = kFields[2];
}  // namespace dcpt

namespace vcpt {
inline constexpr Field kFields[] = {
    {"VARIABLE", 0, kText, 31, true},
    {"CONCEPTO", 31, kText, 23, true},
    {"VALOR", 54, kText, 31},
};
inline constexpr const Field& VARIABLE = kFields[0];
inline constexpr const Field& CONCEPTO = kFields[1];
inline constexpr const Field& VALOR = kFields[2];
}  // namespace vcpt

namespace cia {
inline constexpr Field kFields[] = {
    {"NOMBRE", 0, kText, 101},
};
inline constexpr const Field& NOMBRE = kFields[0];
}  // namespace cia

// clang-format on

inline constexpr RecordLayout kMsp{"MSP", msp::kFields, 204};
inline constexpr RecordLayout kLib{"LIB", lib::kFields, 94};
inline constexpr RecordLayout kEmp{"EMP", emp::kFields, 421};
inline constexpr RecordLayout kCmp{"CMP", cmp::kFields, 92};
inline constexpr RecordLayout kCpt{"CPT", cpt::kFields, 46};
inline constexpr RecordLayout kTnm{"TNM", tnm::kFields, 60};
inline constexpr RecordLayout kFpf{"FPF", fpf::kFields, 48};
inline constexpr RecordLayout kPcd{"PCD", pcd::kFields, 113};
inline constexpr RecordLayout kCpr{"CPR", cpr::kFields, 211};
inline constexpr RecordLayout kMam{"MAM", mam::kFields, 34};
inline constexpr RecordLayout kWdum{"WDUM", wdum::kFields, 256};
inline constexpr RecordLayout kDcpt{"DCPT", dcpt::kFields, 25};
inline constexpr RecordLayout kVcpt{"VCPT", vcpt::kFields, 85};
inline constexpr RecordLayout kCia{"CIA", cia::kFields, 101};

// The tables of the schema, in creation order (WDUM is a scratch file, not a table).
inline constexpr std::array<const RecordLayout*, 13> kSchemaTables = {
    &kMsp, &kLib, &kEmp, &kCmp, &kCpt, &kTnm, &kFpf, &kPcd, &kCpr, &kDcpt, &kMam, &kVcpt, &kCia};

}  // namespace kolva::host
