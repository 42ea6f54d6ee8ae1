/*
 * Holds the statement report's geometry as constant tables and resolves it for one orientation and
 * an optional replacement font. Control tables hang from the band definitions, and these from the
 * single LayoutDef that statementLayout() hands out. resolveLayout() computes the turned page and
 * stores the replacement next to a pointer to that LayoutDef; fontOf() then settles the font at
 * each lookup, so the tables are never altered. Nothing is measured or drawn here.
 */
#include "report/layout.h"

namespace kolva::report {
namespace {

using enum ControlKind;
using enum Align;
// F appears only in the width and height columns. A 0 there, as in the height of ?LINE1, is a real
// size and does not ask for measuring.
constexpr int F = kFromContent;

// Page header, in declaration order.
constexpr ControlDef kHeaderControls[] = {
    {1, "?GLO:EMPRESA", kVariable, "GLO:EMPRESA", "s40", 31, 21, 3573, 135, kCenter},
    {0, "", kText, "Impresion de Libranzas", "", 2094, 198, 3865, 135, kCenter, 0, true},
    {2, "?GLO:HORA", kVariable, "GLO:HORA", "t4.", 6760, 365, 917, 135, kLeft},
    {3, "?MAM:DESCRIPCION", kVariable, "MAM:DESCRIPCION", "s30", 3000, 365, 2052, 135, kCenter},
    {4, "?PAGECOUNT", kPageCount, "", "pPagina <<<#p", 6375, 21, 1031, 135, kLeft},
    {5, "?STRING36", kText, "Sistema - Quelvoro", "", 31, 198, 2063, 135, kLeft},
    {6, "?STRING38", kText, "Fecha :", "", 5979, 198, 760, 135, kRight},
    {7, "?GLO:FECHA", kVariable, "GLO:FECHA", "d6.", 6760, 198, 917, 135, kLeft},
    {8, "?STRING37", kText, "Ref - Tnp:KOLVA", "", 31, 365, 1094, 135, kLeft},
    {9, "?GLO:USUARIO", kVariable, "GLO:USUARIO", "s12", 1844, 365, 1031, 135, kLeft},
    {10, "?STRING39", kText, "Hora :", "", 5979, 365, 760, 135, kRight},
};

// Detail band -1: the employee line.
constexpr ControlDef kEmployeeControls[] = {
    {11, "?STRING32", kText, "Empleado :", "", 656, 10, F, F, kRight},
    {12, "?MSP:EMPLEADO", kVariable, "MSP:EMPLEADO", "s12", 1250, 10, F, F, kLeft},
    {13, "?LOC:APELLNOMB", kVariable, "LOC:APELLNOMB", "s35", 2823, 10, F, F, kLeft},
};

// Detail band 14: the loan block and the column headings.
constexpr ControlDef kLoanControls[] = {
    {0, "", kText, "Plazo :", "", 5823, 63, 875, 167, kRight},
    {15, "?MSP:PLAZO", kVariable, "MSP:PLAZO", "n5", 6750, 63, 625, 177, kLeft},
    {0, "", kText, "Prestamo No. :", "", 21, 63, 1396, 167, kRight},
    {16, "?MSP:N_PRESTAMO", kVariable, "MSP:N_PRESTAMO", "s8", 1458, 63, 1177, 177, kLeft},
    {0, "", kText, "Clase :", "", 21, 250, 1396, 167, kRight},
    {17, "?MSP:CLASE_PRE", kVariable, "MSP:CLASE_PRE", "s4", 1458, 250, 583, 177, kLeft},
    {18, "?CMP:DESCRIPCION", kVariable, "CMP:DESCRIPCION", "s25", 2094, 250, 3188, 177, kLeft},
    {19, "?MSP:AMORTIZACION", kVariable, "MSP:AMORTIZACION", "n5", 6750, 458, 625, 177, kLeft},
    {20, "?STRING34", kText, "Forma de Pago :", "", 21, 656, 1396, 167, kRight},
    {21, "?MSP:FORMAPAGO", kVariable, "MSP:FORMAPAGO", "s1", 1458, 656, F, F, kLeft},
    {22, "?FPF:DESCRIPCION", kVariable, "FPF:DESCRIPCION", "s20", 1635, 656, 2615, 177, kLeft},
    {23, "?MSP:I", kVariable, "MSP:I", "n5.2", 6750, 656, 594, 177, kLeft},
    {24, "?STRING40", kText, "Vlr Excento :", "", 5188, 854, 1510, 167, kRight},
    {25, "?MSP:F_PRESTAMO", kVariable, "MSP:F_PRESTAMO", "d6.", 3958, 854, 1229, 177, kLeft},
    {26, "?RPT:VLR_EXC", kVariable, "RPT:VLR_EXC", "n9", 6750, 854, 1010, 177, kLeft},
    {27, "?STRING42", kText, "Valor a Pagar :", "", 21, 1052, 1396, 167, kRight},
    {28, "?RPT:VALOR", kVariable, "RPT:VALOR", "n11", 1510, 1052, 1385, 177, kLeft},
    {29, "?STRING43", kText, "Aprobado :", "", 2875, 1052, 1010, 177, kRight},
    {30, "?MSP:F_APROBADO", kVariable, "MSP:F_APROBADO", "d6.", 3958, 1052, 1229, 177, kLeft},
    {31, "?MSP:FACTOR", kVariable, "MSP:FACTOR", "n6.2", 6750, 1052, 979, 177, kLeft},
    {32, "?STRING45", kText, "Iniciacion :", "", 2688, 1229, 1198, 177, kRight},
    {33, "?MSP:F_INICIO", kVariable, "MSP:F_INICIO", "d6.", 3958, 1229, 1229, 177, kLeft},
    {34, "?STRING46", kText, "Fecha", "", 323, 1573, F, F, kLeft},
    {35, "?STRING47", kText, "Capital", "", 1604, 1573, F, F, kLeft},
    {36, "?STRING48", kText, "Intereses", "", 2313, 1573, F, F, kLeft},
    {37, "?STRING86", kText, "Saldo", "", 4177, 1573, F, F, kLeft},
    {38, "?STRING50", kText, "Seguro", "", 4948, 1573, F, F, kRight},
    {39, "?STRING54", kText, "Asociado", "", 5885, 1573, F, F, kLeft},
    {40, "?STRING85", kText, "Cuota", "", 3292, 1594, F, F, kLeft},
    {41, "?STRING84", kText, "Periodo", "", 948, 1573, F, F, kLeft},
    {0, "", kText, "Valor Prestamo :", "", 21, 854, 1396, 167, kRight},
    {42, "?STRING33", kText, "Fecha :", "", 2875, 854, 1010, 177, kRight},
    {43, "?MSP:VALOR", kVariable, "MSP:VALOR", "n11", 1500, 854, 1385, 177, kLeft},
    {0, "", kText, "Amortizacion :", "", 5188, 458, 1510, 167, kRight},
    {44, "?STRING41", kText, "Descripcion :", "", 21, 458, 1396, 167, kRight},
    {45, "?MSP:DESCRIPCION", kVariable, "MSP:DESCRIPCION", "s30", 1438, 448, 3823, 177, kLeft},
};

// Detail band 46: one schedule line.
constexpr ControlDef kLineControls[] = {
    {47, "?QLI:FECHA", kVariable, "QLI:FECHA", "d6.b", 260, 21, F, F, kRight, 60},
    {48, "?RPT:CPERIODO", kVariable, "RPT:CPERIODO", "n03", 1000, 21, F, F, kLeft},
    {49, "?QLI:V_K", kVariable, "QLI:V_K", "n-12b", 1417, 21, F, F, kRight, 60},
    {50, "?QLI:V_I", kVariable, "QLI:V_I", "n-11b", 2240, 21, F, F, kRight, 60},
    {51, "?RPT:CUOTA", kVariable, "RPT:CUOTA", "n12b", 3063, 21, F, F, kRight, 60},
    {52, "?QLI:SALDO", kVariable, "QLI:SALDO", "n-12b", 3969, 21, F, F, kRight, 60},
    {53, "?QLI:V_S", kVariable, "QLI:V_S", "n11b", 4813, 21, F, F, kRight, 60},
    {54, "?QLI:PAGADO", kVariable, "QLI:PAGADO", "s1", 5625, 21, F, F, kLeft},
    {55, "?QLI:CONCEPTO", kVariable, "QLI:CONCEPTO", "s4", 5865, 21, F, F, kLeft},
    {56, "?LOC:DESCRIPCION", kVariable, "LOC:DESCRIPCION", "s20", 6365, 21, F, F, kLeft},
};

// Detail band 57: the rule and the totals line.
constexpr ControlDef kTotalsControls[] = {
    {58, "?LINE1", kLine, "", "", 833, 83, 4917, 0, kLeft},
    {59, "?RPT:VTOTAL", kVariable, "RPT:VTOTAL", "n13b", 3031, 156, F, F, kRight, 60},
    {60, "?RPT:V_KT", kVariable, "RPT:V_KT", "n12b", 1396, 156, F, F, kRight, 60},
    {61, "?RPT:V_IT", kVariable, "RPT:V_IT", "n11b", 2219, 156, F, F, kRight, 60},
    {62, "?RPT:V_ST", kVariable, "RPT:V_ST", "n11b", 4813, 156, F, F, kRight, 60},
    {63, "?STRING57", kText, "Totales ..", "", 417, 156, F, F, kLeft},
};

// The band ends at 990 + 604 = 1594, 10 mils above the body at 1604. A taller header would run
// into the body, because the body's top is a fixed number and is not derived from this band.
constexpr BandDef kHeader{0, "", BandKind::kHeader, 365, 990, 7813, 604, kHeaderControls};
// The footer has no controls, but its y still matters: resolveLayout() derives footerY from it. In
// portrait the body ends at 1604 + 8875 = 10479, which leaves 21 mils before 10500.
constexpr BandDef kFooter{0, "", BandKind::kFooter, 354, 10500, 7823, 156, {}};

// Bands and controls share one number sequence: 14 lies between controls 13 and 15, 46 between 45
// and 47, 57 between 56 and 58. The first band's -1 is outside that sequence, so the font step
// reaches its controls 11 to 13 but not the band itself.
constexpr BandDef kDetails[] = {
    {-1, "", BandKind::kDetail, 0, 0, 0, 240, kEmployeeControls, true},
    {14, "?UNNAMED", BandKind::kDetail, 0, 0, 0, 1760, kLoanControls},
    {46, "?UNNAMED:3", BandKind::kDetail, 0, 0, 0, 177, kLineControls},
    {57, "?UNNAMED:2", BandKind::kDetail, 0, 0, 0, 542, kTotalsControls},
};

// Sizes given as F follow from this font unless a replacement applies, so another face or size
// here also changes the measured widths and heights.
FontSpec reportFont() {
    FontSpec f;
    f.face = "Arial";
    f.pointSize = 8;
    f.weight = 400;
    f.autoColor = true;
    return f;
}

// Differs from reportFont() in the colour fields alone. Face, size and weight are equal, so text
// measures the same in both.
FontSpec blackFont() {
    FontSpec f = reportFont();
    f.autoColor = false;
    f.color = 0;  // black
    return f;
}

}  // namespace

// Built once, on the first call, and the same object is returned afterwards. Pointers to it and to
// its bands therefore stay valid while resolved layouts refer to them.
const LayoutDef& statementLayout() {
    // The values go by position, in the order of LayoutDef's fields. The closing 63 is the highest
    // control number in the tables; a control numbered above it would be passed over by the font
    // step until this value is raised too.
    static const LayoutDef layout{
        8500,         11000,       256, Rect{354, 1604, 7781, 8875}, &kHeader, &kFooter, kDetails,
        reportFont(), blackFont(), 63,
    };
    return layout;
}

// Searches the detail bands only, so 0, the number of the header and footer, yields nullptr. -1 is
// a real band number here, not a "not found" mark. The result points into the layout's own table.
const BandDef* findBand(const LayoutDef& layout, int number) {
    for (const BandDef& b : layout.details) {
        if (b.number == number) return &b;
    }
    return nullptr;
}

// The def must have a footer, since its y is read without a null check.
ResolvedLayout resolveLayout(const LayoutDef& def, const std::optional<FontSpec>& replacement,
                             bool landscape) {
    ResolvedLayout r;
    // Only the address is kept, so def has to outlive the result.
    r.def = &def;
    r.landscape = landscape;
    r.paperWidth = landscape ? def.paperHeight : def.paperWidth;
    r.paperHeight = landscape ? def.paperWidth : def.paperHeight;
    // x, y and width keep their portrait values in landscape too; only the height is adjusted
    // below.
    r.body = def.body;
    // The footer keeps its distance from the bottom edge, and the body its distance from the
    // footer: in landscape both move up by the difference of the paper heights.
    const int shrink = def.paperHeight - r.paperHeight;
    // In landscape the shrink is 11000 - 8500 = 2500, giving a footer at 8000 and a body height of
    // 6375. The body then ends at 7979, again 21 mils above the footer. In portrait the shrink is
    // 0 and nothing moves.
    r.footerY = def.footer->y - shrink;
    r.body.height -= shrink;
    r.replacement = replacement;
    return r;
}

// The result refers either to the replacement inside this object or to a font in def, so it must
// not be used after either is gone.
const FontSpec& ResolvedLayout::fontOf(const BandDef& band, const ControlDef& control) const {
    // Without a replacement this is false for any number. The lower bound keeps out the unnumbered
    // texts (0) and the first detail band (-1).
    auto stepped = [&](int number) {
        return replacement && number >= 1 && number <= def->highestNumber;
    };
    // The font step goes by number over controls and bands. A control without a font of its own
    // shows its band's font, so the unnumbered labels of a numbered band (14) follow the band.
    if (stepped(control.number)) return *replacement;
    // This test has to come before the band's number: an unnumbered control with its own font
    // keeps it even inside a numbered band. The report title, number 0, thus stays in ownFont when
    // a replacement is set.
    if (control.ownFont) return def->ownFont;
    if (stepped(band.number)) return *replacement;
    // Reached by the employee band's controls when there is no replacement; with one, their
    // numbers have already matched above.
    if (band.ownFont) return def->ownFont;
    return def->reportFont;
}

}  // namespace kolva::report
