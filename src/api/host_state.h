// The part of the library's C interface (kolva/kolva.h) that the kolva program uses from C++: the
// calling thread's database, opened and closed as kolva_open and kolva_close do, with the error
// as a Status. The rest of the C interface's thread state (its user interface, its last error)
// stays in c_api.cpp.
#pragma once

#include <string_view>

#include "host/status.h"

namespace kolva::api {

// Opens the database of a --db value (empty: host::defaultDatabaseUrl()) for the calling thread,
// checks that every table of the schema exists, and makes it threadHost().db. Usage for an empty
// SQLite path; Unavailable for a missing file, an unreachable server or a missing table; an
// Unavailable error also when this thread already has a database opened here (it stays open).
// On failure threadHost().db is unchanged.
Status openThreadDatabase(std::string_view url);

// Closes the database openThreadDatabase opened on the calling thread, if any, and clears
// threadHost().db when it points at it. A thread that ends closes it itself.
void closeThreadDatabase();

}  // namespace kolva::api
