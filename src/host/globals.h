// The host's globals: GLO: and TAV: once per process (GlobalStore, behind its lock), GlobalRequest,
// GlobalResponse and the record buffers once per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/database.h"
#include "host/date.h"
#include "host/layouts.h"
#include "host/record.h"
#include "host/text.h"
#include "host/thread_annotations.h"

namespace kolva::host {

// Texts are held without padding; their widths are checked where values come in from outside
// (setGlobalText) and cut where the module assigns them, as the host does.
struct ProcessGlobals {
    // GLO:
    std::string empresa;  // text(101)
    std::string usuario;  // text(31)
    DayNumber fecha = 0;  // GLO:FECHA
    TimeOfDay hora = 0;   // GLO:HORA

    // TAV: print setup, filled by the output-device dialog
    std::string proceso;     // fixed text(25); blank: the dialog was not accepted
    std::string destino;     // fixed text(9)
    std::string genprint;    // text(31)
    std::string tmpfile;     // fixed text(60)
    std::string savprinter;  // fixed text(30)
    std::int16_t ncopias = 1;
    std::uint8_t slcfont = 0;
    std::string typeface;  // fixed text(20)
    std::int32_t fontsize = 0;
    std::int32_t fontcolor = 0;
    std::int32_t fontstyle = 0;
    std::uint8_t landscape = 0;
};

// Widths of the text globals, in characters.
inline constexpr std::size_t kEmpresaWidth = 100, kUsuarioWidth = 30, kProcesoWidth = 25,
                             kDestinoWidth = 9, kGenprintWidth = 30, kTmpfileWidth = 60,
                             kSavprinterWidth = 30, kTypefaceWidth = 20;

// Assigns `value` to a text global of `width` characters; a value that is not valid UTF-8 or too
// long is an InvalidData error naming the global (`name`, e.g. "TAV:TMPFILE") and leaves it
// unchanged.
Status setGlobalText(std::string& global, std::string_view name, std::size_t width,
                     std::string_view value);

// The process's GLO: and TAV: globals, behind one lock. Nobody holds a reference into them: a
// run takes its own copy at its start (snapshot) and hands back at its end what it leaves
// (leaveRun); a host sets and reads single values through update and snapshot.
class GlobalStore {
  public:
    ProcessGlobals snapshot() const KOLVA_EXCLUDES(mutex_);
    // Runs `change` on the globals under the lock; returns what it returns.
    template <class F>
    auto update(F&& change) KOLVA_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return change(values_);
    }
    // What a run leaves in the process's globals: of GLO:FECHA, GLO:HORA and the TAV: globals
    // (the stamp of the run, the dialog's answers, the printer setup's saved printer), those the
    // run changed against `start`, the snapshot it began with. The rest stays as it is now, so
    // that what another thread set meanwhile is not undone; GLO:EMPRESA and GLO:USUARIO, which a
    // run only reads, are never written.
    void leaveRun(const ProcessGlobals& start, const ProcessGlobals& run) KOLVA_EXCLUDES(mutex_);

  private:
    mutable Mutex mutex_;
    ProcessGlobals values_ KOLVA_GUARDED_BY(mutex_);
};

// The process's globals.
GlobalStore& globals();

// The output-device dialog O_GETDEV as the procedure calls it: fills the TAV: globals of the run,
// or leaves TAV:PROCESO blank when not accepted.
using DeviceDialog = std::function<void(ProcessGlobals&)>;

// What belongs to one thread of the host: its database connection, its record buffers and its
// request/response bytes.
struct ThreadHost {
    ThreadHost();

    Database* db = nullptr;  // borrowed; the host opens and closes it

    Record msp{kMsp}, lib{kLib}, emp{kEmp}, cmp{kCmp}, cpt{kCpt}, tnm{kTnm}, fpf{kFpf}, pcd{kPcd},
        cpr{kCpr}, mam{kMam}, wdum{kWdum};

    std::uint8_t globalRequest = 0;
    std::uint8_t globalResponse = 0;
};

// The calling thread's instance (created on first use, destroyed when the thread ends).
ThreadHost& threadHost();

}  // namespace kolva::host
