// The demo company of `kolva init --demo`: a small but realistic payroll with employees, two
// payroll types (15 and 30 days) and their periods over several years, loan classes with and
// without interest and insurance, loans of each day-count convention, ledger movements, recorded
// payroll deductions, pending extra payments and property values.
#pragma once

#include "host/database.h"
#include "host/status.h"

namespace kolva::cli {

// Adds the demo company to `db`, whose schema exists, in one transaction. An error (a database
// that already holds loans, a failed insert) leaves the database as it was.
Status addDemoCompany(host::Database& db);

}  // namespace kolva::cli
