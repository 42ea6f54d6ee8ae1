// The company lines of a statement as the host program fills them before a run: the company's
// name (GLO:EMPRESA) from CIA and the MAM buffer from MAM.
#pragma once

#include "host/database.h"
#include "host/globals.h"
#include "host/record.h"
#include "host/status.h"

namespace kolva::procedure {

struct CompanyLines {
    std::string empresa;           // CIA.NOMBRE of the first row; empty when there is none
    host::Record mam{host::kMam};  // the first row of MAM; cleared when there is none
};

// Reads the company lines from `db`. An error of the database is returned as it is; a company name
// too long for GLO:EMPRESA is InvalidData naming the global.
Result<CompanyLines> loadCompany(host::Database& db);

}  // namespace kolva::procedure
