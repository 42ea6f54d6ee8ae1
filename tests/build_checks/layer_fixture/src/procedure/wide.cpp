// Fixture of the layer check: the procedure reaching into its own windows, which it must not.
#include "procedure/qt/qt_ui.h"
#include "schedule/schedule.h"
