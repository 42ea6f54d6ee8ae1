// What the employee's page shows, read from the database: the loan, its employee and class, and
// its schedule built as a statement run builds it, each line with its explanation in the words of
// `kolva schedule --format table --explain` (schedule::whyNotes).
#pragma once

#include <string_view>

#include "host/database.h"
#include "host/status.h"
#include "server/self_service_page.h"

namespace kolva::server {

// The page of loan `loan` of employee `employee` on `db`, its projected balance standing on ISO
// day `asOf`, with buffers of its own (the calling thread's host buffers are left alone).
// `pdfHref` and the asset prefix are left for the caller. As a statement worker answers:
// NotFound when the loan is not in MSP; EndRequested with the procedure's message for missing
// master data ("Clase de Prestamo no encontrado", ...) or a failed statement's stop message; an
// error of the database as it is.
Result<SelfServicePage> loadSelfServicePage(host::Database& db, std::string_view employee,
                                            std::string_view loan, std::string_view asOf);

}  // namespace kolva::server
