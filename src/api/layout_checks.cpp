// The record layouts of kolva/kolva.h are the host layer's: checked field by field at compile
// time, so that a change on either side does not build. This file holds no code.
#include <iterator>

#include "host/layouts.h"
#include "kolva/kolva.h"

namespace kolva::api {

namespace {

// The layouts of the header are the host layer's: checked field by field, so that a change on
// either side does not build.
constexpr bool sameField(const host::Field& f, int offset, host::FieldType type, int width,
                         bool key) {
    // All four properties must agree, because a C host reaches a field by its offset and width
    // alone and reads the bytes as the kind it expects. A field the host layer puts at offset 12
    // while the header says 10 gives false even when type, width and key match. The function is
    // constexpr, so that false reaches static_assert during the build and the failing line names
    // the field.
    return f.offset == offset && f.type == type && f.width == width && f.key == key;
}

// clang-format off
static_assert(KOLVA_MSP_SIZE == host::kMsp.size);
// The offset and width come from the header's macros, while the type and the key flag are literals
// on these lines, so a deliberate change of type or key in the host layer has to be repeated here.
// EMPLEADO and N_PRESTAMO together are the key of MSP: kolva_record_read checks the text of both
// before it asks the database for the record.
static_assert(sameField(host::msp::EMPLEADO, KOLVA_MSP_EMPLEADO, host::FieldType::kText, KOLVA_MSP_EMPLEADO_SIZE, true));
static_assert(sameField(host::msp::N_PRESTAMO, KOLVA_MSP_N_PRESTAMO, host::FieldType::kText, KOLVA_MSP_N_PRESTAMO_SIZE, true));
// From here on the MSP fields are outside the key, so kolva_record_read does not look at what they
// hold before the read.
static_assert(sameField(host::msp::DESCRIPCION, KOLVA_MSP_DESCRIPCION, host::FieldType::kText, KOLVA_MSP_DESCRIPCION_SIZE, false));
// A date has a kind of its own: checked as kText it would fail here even with the right offset and
// width.
static_assert(sameField(host::msp::F_PRESTAMO, KOLVA_MSP_F_PRESTAMO, host::FieldType::kDate, KOLVA_MSP_F_PRESTAMO_SIZE, false));
static_assert(sameField(host::msp::F_APROBADO, KOLVA_MSP_F_APROBADO, host::FieldType::kDate, KOLVA_MSP_F_APROBADO_SIZE, false));
static_assert(sameField(host::msp::CLASE_PRE, KOLVA_MSP_CLASE_PRE, host::FieldType::kText, KOLVA_MSP_CLASE_PRE_SIZE, false));
static_assert(sameField(host::msp::F_INICIO, KOLVA_MSP_F_INICIO, host::FieldType::kDate, KOLVA_MSP_F_INICIO_SIZE, false));
// The kind is compared besides the width because two kinds may take the same number of bytes, and
// a host that picked the wrong one would read a wrong value from the right place.
static_assert(sameField(host::msp::VALOR, KOLVA_MSP_VALOR, host::FieldType::kReal, KOLVA_MSP_VALOR_SIZE, false));
static_assert(sameField(host::msp::VLRSALDO, KOLVA_MSP_VLRSALDO, host::FieldType::kReal, KOLVA_MSP_VLRSALDO_SIZE, false));
static_assert(sameField(host::msp::VLRABONADO, KOLVA_MSP_VLRABONADO, host::FieldType::kReal, KOLVA_MSP_VLRABONADO_SIZE, false));
// PLAZO, AMORTIZACION and DIASINTERES are the kLong fields of MSP; the amounts around them are
// kReal, so the two must not be mixed when a line is copied.
static_assert(sameField(host::msp::PLAZO, KOLVA_MSP_PLAZO, host::FieldType::kLong, KOLVA_MSP_PLAZO_SIZE, false));
static_assert(sameField(host::msp::AMORTIZACION, KOLVA_MSP_AMORTIZACION, host::FieldType::kLong, KOLVA_MSP_AMORTIZACION_SIZE, false));
static_assert(sameField(host::msp::MODALIDAD, KOLVA_MSP_MODALIDAD, host::FieldType::kText, KOLVA_MSP_MODALIDAD_SIZE, false));
static_assert(sameField(host::msp::I, KOLVA_MSP_I, host::FieldType::kReal, KOLVA_MSP_I_SIZE, false));
static_assert(sameField(host::msp::VLRNOEXENTO, KOLVA_MSP_VLRNOEXENTO, host::FieldType::kReal, KOLVA_MSP_VLRNOEXENTO_SIZE, false));
static_assert(sameField(host::msp::DIASINTERES, KOLVA_MSP_DIASINTERES, host::FieldType::kLong, KOLVA_MSP_DIASINTERES_SIZE, false));
static_assert(sameField(host::msp::CUOTA, KOLVA_MSP_CUOTA, host::FieldType::kReal, KOLVA_MSP_CUOTA_SIZE, false));
static_assert(sameField(host::msp::FACTOR, KOLVA_MSP_FACTOR, host::FieldType::kReal, KOLVA_MSP_FACTOR_SIZE, false));
static_assert(sameField(host::msp::TIPOANO, KOLVA_MSP_TIPOANO, host::FieldType::kText, KOLVA_MSP_TIPOANO_SIZE, false));
static_assert(sameField(host::msp::FORMAPAGO, KOLVA_MSP_FORMAPAGO, host::FieldType::kText, KOLVA_MSP_FORMAPAGO_SIZE, false));
// The record size is compared apart from the fields: bytes added behind the last field would leave
// each offset and width as it was, yet a host that copies or allocates whole records would be off
// by that amount.
static_assert(KOLVA_LIB_SIZE == host::kLib.size);
// EMPLEADO and N_PRESTAMO form the key in MSP but are plain fields in LIB. No LIB field is a key,
// which agrees with kolva_record_read leaving LIB out of the keyed files it names.
static_assert(sameField(host::lib::EMPLEADO, KOLVA_LIB_EMPLEADO, host::FieldType::kText, KOLVA_LIB_EMPLEADO_SIZE, false));
static_assert(sameField(host::lib::N_PRESTAMO, KOLVA_LIB_N_PRESTAMO, host::FieldType::kText, KOLVA_LIB_N_PRESTAMO_SIZE, false));
static_assert(sameField(host::lib::FECHA, KOLVA_LIB_FECHA, host::FieldType::kDate, KOLVA_LIB_FECHA_SIZE, false));
static_assert(sameField(host::lib::CONCEPTO, KOLVA_LIB_CONCEPTO, host::FieldType::kText, KOLVA_LIB_CONCEPTO_SIZE, false));
// MSP has a VALOR too. The namespace and both macros of a line have to name the same record, or
// the check compares two unrelated fields.
static_assert(sameField(host::lib::VALOR, KOLVA_LIB_VALOR, host::FieldType::kReal, KOLVA_LIB_VALOR_SIZE, false));
static_assert(sameField(host::lib::VLRPAGADO, KOLVA_LIB_VLRPAGADO, host::FieldType::kReal, KOLVA_LIB_VLRPAGADO_SIZE, false));
static_assert(sameField(host::lib::VAL_POR, KOLVA_LIB_VAL_POR, host::FieldType::kText, KOLVA_LIB_VAL_POR_SIZE, false));
static_assert(sameField(host::lib::MARCA, KOLVA_LIB_MARCA, host::FieldType::kText, KOLVA_LIB_MARCA_SIZE, false));
static_assert(sameField(host::lib::TIPOMOV, KOLVA_LIB_TIPOMOV, host::FieldType::kText, KOLVA_LIB_TIPOMOV_SIZE, false));
static_assert(sameField(host::lib::VALOR_P, KOLVA_LIB_VALOR_P, host::FieldType::kReal, KOLVA_LIB_VALOR_P_SIZE, false));
static_assert(KOLVA_EMP_SIZE == host::kEmp.size);
// EMP is keyed by EMPLEADO alone, so one terminated text is enough for kolva_record_read.
static_assert(sameField(host::emp::EMPLEADO, KOLVA_EMP_EMPLEADO, host::FieldType::kText, KOLVA_EMP_EMPLEADO_SIZE, true));
static_assert(sameField(host::emp::APELLIDOS, KOLVA_EMP_APELLIDOS, host::FieldType::kText, KOLVA_EMP_APELLIDOS_SIZE, false));
static_assert(sameField(host::emp::NOMBRES, KOLVA_EMP_NOMBRES, host::FieldType::kText, KOLVA_EMP_NOMBRES_SIZE, false));
static_assert(sameField(host::emp::TIPO_NOM, KOLVA_EMP_TIPO_NOM, host::FieldType::kText, KOLVA_EMP_TIPO_NOM_SIZE, false));
static_assert(sameField(host::emp::CLASE_NOM, KOLVA_EMP_CLASE_NOM, host::FieldType::kText, KOLVA_EMP_CLASE_NOM_SIZE, false));
static_assert(KOLVA_CMP_SIZE == host::kCmp.size);
// CLASE_PRE is the key here and a plain field in MSP: the flag belongs to the field within its
// record, not to the name.
static_assert(sameField(host::cmp::CLASE_PRE, KOLVA_CMP_CLASE_PRE, host::FieldType::kText, KOLVA_CMP_CLASE_PRE_SIZE, true));
static_assert(sameField(host::cmp::DESCRIPCION, KOLVA_CMP_DESCRIPCION, host::FieldType::kText, KOLVA_CMP_DESCRIPCION_SIZE, false));
static_assert(sameField(host::cmp::CPTINTERES, KOLVA_CMP_CPTINTERES, host::FieldType::kText, KOLVA_CMP_CPTINTERES_SIZE, false));
static_assert(sameField(host::cmp::CPTSEGURO, KOLVA_CMP_CPTSEGURO, host::FieldType::kText, KOLVA_CMP_CPTSEGURO_SIZE, false));
static_assert(KOLVA_CPT_SIZE == host::kCpt.size);
static_assert(sameField(host::cpt::CONCEPTO, KOLVA_CPT_CONCEPTO, host::FieldType::kText, KOLVA_CPT_CONCEPTO_SIZE, true));
static_assert(sameField(host::cpt::DESCRIPCION, KOLVA_CPT_DESCRIPCION, host::FieldType::kText, KOLVA_CPT_DESCRIPCION_SIZE, false));
static_assert(KOLVA_TNM_SIZE == host::kTnm.size);
static_assert(sameField(host::tnm::TIPO_NOM, KOLVA_TNM_TIPO_NOM, host::FieldType::kText, KOLVA_TNM_TIPO_NOM_SIZE, true));
// DIAS is a kReal, unlike the kLong PLAZO and DIASINTERES of MSP, so a host must not store it as a
// whole number.
static_assert(sameField(host::tnm::DIAS, KOLVA_TNM_DIAS, host::FieldType::kReal, KOLVA_TNM_DIAS_SIZE, false));
static_assert(KOLVA_FPF_SIZE == host::kFpf.size);
static_assert(sameField(host::fpf::FORMAPAGO, KOLVA_FPF_FORMAPAGO, host::FieldType::kText, KOLVA_FPF_FORMAPAGO_SIZE, true));
static_assert(sameField(host::fpf::DESCRIPCION, KOLVA_FPF_DESCRIPCION, host::FieldType::kText, KOLVA_FPF_DESCRIPCION_SIZE, false));
static_assert(KOLVA_PCD_SIZE == host::kPcd.size);
// PCD has the longest key, seven text fields from TIPO_NOM to PERIODO. kolva_record_read goes
// through them all, and one without its terminator stops the read.
static_assert(sameField(host::pcd::TIPO_NOM, KOLVA_PCD_TIPO_NOM, host::FieldType::kText, KOLVA_PCD_TIPO_NOM_SIZE, true));
static_assert(sameField(host::pcd::CLASE_NOM, KOLVA_PCD_CLASE_NOM, host::FieldType::kText, KOLVA_PCD_CLASE_NOM_SIZE, true));
static_assert(sameField(host::pcd::EMPLEADO, KOLVA_PCD_EMPLEADO, host::FieldType::kText, KOLVA_PCD_EMPLEADO_SIZE, true));
static_assert(sameField(host::pcd::N_PRESTAMO, KOLVA_PCD_N_PRESTAMO, host::FieldType::kText, KOLVA_PCD_N_PRESTAMO_SIZE, true));
// ANO, MES and PERIODO are text, not numbers. As with the other key texts, the NUL has to fit
// inside the width: a width of 5 would leave 4 bytes for characters.
static_assert(sameField(host::pcd::ANO, KOLVA_PCD_ANO, host::FieldType::kText, KOLVA_PCD_ANO_SIZE, true));
static_assert(sameField(host::pcd::MES, KOLVA_PCD_MES, host::FieldType::kText, KOLVA_PCD_MES_SIZE, true));
static_assert(sameField(host::pcd::PERIODO, KOLVA_PCD_PERIODO, host::FieldType::kText, KOLVA_PCD_PERIODO_SIZE, true));
// The key ends before this line; the three amounts that follow are not looked at before a read.
static_assert(sameField(host::pcd::VLROTROS, KOLVA_PCD_VLROTROS, host::FieldType::kReal, KOLVA_PCD_VLROTROS_SIZE, false));
static_assert(sameField(host::pcd::VLRBRUTO, KOLVA_PCD_VLRBRUTO, host::FieldType::kReal, KOLVA_PCD_VLRBRUTO_SIZE, false));
static_assert(sameField(host::pcd::VLRINTERES, KOLVA_PCD_VLRINTERES, host::FieldType::kReal, KOLVA_PCD_VLRINTERES_SIZE, false));
static_assert(KOLVA_CPR_SIZE == host::kCpr.size);
// TIPO_NOM, CLASE_NOM, ANO, MES and PERIODO are key fields in PCD but not here. CPR has no key, so
// its buffer cannot be filled through kolva_record_read.
static_assert(sameField(host::cpr::TIPO_NOM, KOLVA_CPR_TIPO_NOM, host::FieldType::kText, KOLVA_CPR_TIPO_NOM_SIZE, false));
static_assert(sameField(host::cpr::CLASE_NOM, KOLVA_CPR_CLASE_NOM, host::FieldType::kText, KOLVA_CPR_CLASE_NOM_SIZE, false));
static_assert(sameField(host::cpr::ANO, KOLVA_CPR_ANO, host::FieldType::kText, KOLVA_CPR_ANO_SIZE, false));
static_assert(sameField(host::cpr::MES, KOLVA_CPR_MES, host::FieldType::kText, KOLVA_CPR_MES_SIZE, false));
static_assert(sameField(host::cpr::PERIODO, KOLVA_CPR_PERIODO, host::FieldType::kText, KOLVA_CPR_PERIODO_SIZE, false));
static_assert(sameField(host::cpr::F_INICIAL, KOLVA_CPR_F_INICIAL, host::FieldType::kDate, KOLVA_CPR_F_INICIAL_SIZE, false));
static_assert(sameField(host::cpr::F_FINAL, KOLVA_CPR_F_FINAL, host::FieldType::kDate, KOLVA_CPR_F_FINAL_SIZE, false));
static_assert(KOLVA_MAM_SIZE == host::kMam.size);
static_assert(sameField(host::mam::DESCRIPCION, KOLVA_MAM_DESCRIPCION, host::FieldType::kText, KOLVA_MAM_DESCRIPCION_SIZE, false));
static_assert(KOLVA_WDUM_SIZE == host::kWdum.size);
static_assert(sameField(host::wdum::VALUE, KOLVA_WDUM_VALUE, host::FieldType::kText, KOLVA_WDUM_VALUE_SIZE, false));
// The checks above cover only the fields they name. The counts close that gap: a 21st field in the
// MSP table fails here until someone adds its check and raises the number.
static_assert(std::size(host::msp::kFields) == 20);
static_assert(std::size(host::lib::kFields) == 10);
static_assert(std::size(host::emp::kFields) == 5);
static_assert(std::size(host::cmp::kFields) == 4);
static_assert(std::size(host::cpt::kFields) == 2);
static_assert(std::size(host::tnm::kFields) == 2);
static_assert(std::size(host::fpf::kFields) == 2);
// Ten is the seven key fields plus the three amounts, one for each PCD line above.
static_assert(std::size(host::pcd::kFields) == 10);
static_assert(std::size(host::cpr::kFields) == 7);
static_assert(std::size(host::mam::kFields) == 1);
static_assert(std::size(host::wdum::kFields) == 1);
// clang-format on

}  // namespace

}  // namespace kolva::api
