// The entry point of the PostgreSQL backend as a module loaded on demand (pg_loader.cpp).
#include "host/backends.h"

extern "C" __attribute__((visibility("default"))) void* kolva_postgres_opener() {
    return reinterpret_cast<void*>(&kolva::host::detail::openPostgres);
}
