// Public header of the host layer.
#pragma once

#include "host/database.h"
#include "host/date.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "host/record.h"
#include "host/routines.h"
#include "host/status.h"
