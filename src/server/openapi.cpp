// The OpenAPI 3.1 description of the service, from openapi.json beside this file (written by
// hand; the build embeds it, and the server tests check it against the routes answered).
#include "server/server.h"

namespace kolva::server {
const char* const kOpenApi =
#include "server/openapi.inc"
    ;
}  // namespace kolva::server
