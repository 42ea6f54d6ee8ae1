// The loan's master data, read by key into the calling thread's buffers before a schedule is
// built: the loan class (CMP), the employee (EMP), the employee's payroll type (TNM) and the
// payment form (FPF).
#pragma once

#include <string_view>

#include "host/globals.h"
#include "host/status.h"
#include "procedure/progress.h"
#include "procedure/ui.h"
#include "schedule/events.h"

namespace kolva::procedure {

inline constexpr std::string_view kClassNotFound = "Clase de Prestamo no encontrado";
inline constexpr std::string_view kEmployeeNotFound = "Empleado no localizado";
inline constexpr std::string_view kPayrollTypeNotFound = "Tipo de nomina no localizado";

enum class MasterData : unsigned char {
    kFound,    // CMP, EMP and TNM read; FPF read or cleared
    kMissing,  // CMP, EMP or TNM has no record: its message was shown through `ui`
    kFailed,   // the database failed (missing table, bad data): `error` says why; nothing shown
};

// Each read clears the buffer, copies the key from the loan (MSP:CLASE_PRE, MSP:EMPLEADO, then
// EMP:TIPO_NOM of the employee just read, MSP:FORMAPAGO) and reads by key. A missing loan class,
// employee or payroll type stops at once with its message box; a missing payment form leaves the
// FPF buffer cleared and is no failure.
MasterData readMasterData(host::ThreadHost& host, UserInterface& ui, Status& error);

// The schedule layer's view of the user interface: each step sets the progress title and
// advances `counters`; the stop message, clipboard and warnings go to `ui`.
class PhaseEvents final : public schedule::Events {
  public:
    PhaseEvents(UserInterface& ui, ProgressCounters& counters) : ui_(ui), counters_(counters) {}

    void advance(std::string_view title) override {
        ui_.setProgressTitle(title);
        advanceProgress(counters_, ui_);
    }
    bool stop(std::string_view text) override { return ui_.stop(text) == StopChoice::kGoOn; }
    void setClipboard(std::string_view text) override { ui_.setClipboard(text); }
    void warning(std::string_view text) override { ui_.warning(text); }

  private:
    UserInterface& ui_;
    ProgressCounters& counters_;
};

}  // namespace kolva::procedure
