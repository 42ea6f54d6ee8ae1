// Fixture of the layer check: a host file within its layer.
#include <cstdint>

#include "host/record.h"
