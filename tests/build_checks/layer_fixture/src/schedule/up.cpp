// Fixture of the layer check: a schedule file that reaches up into the report and into Qt.
#include <QString>

#include "host/record.h"
#include "report/picture.h"
