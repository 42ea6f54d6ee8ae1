// The host's globals: GLO: and TAV: once per process, GlobalRequest, GlobalResponse and the record
// buffers once per thread.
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

// Assigns `value` to a text global of `width` characters; too long a value is an InvalidData
// error naming the global (`name`, e.g. "TAV:TMPFILE") and leaves it unchanged.
Status setGlobalText(std::string& global, std::string_view name, std::size_t width,
                     std::string_view value);

// The process's globals. Shared by all threads, read and written without a lock, as the host does.
ProcessGlobals& globals();

// The host's output-device dialog O_GETDEV: fills the TAV: globals, or leaves TAV:PROCESO blank
// when not accepted. The host face (command line or desktop) installs it.
using DeviceDialog = std::function<void(ProcessGlobals&)>;

// What belongs to one thread of the host: its database connection, its record buffers and its
// request/response bytes.
struct ThreadHost {
    ThreadHost();

    Database* db = nullptr;  // borrowed; the host opens and closes it
    DeviceDialog deviceDialog;

    Record msp{kMsp}, lib{kLib}, emp{kEmp}, cmp{kCmp}, cpt{kCpt}, tnm{kTnm}, fpf{kFpf}, pcd{kPcd},
        cpr{kCpr}, mam{kMam}, wdum{kWdum};

    std::uint8_t globalRequest = 0;
    std::uint8_t globalResponse = 0;
};

// The calling thread's instance (created on first use, destroyed when the thread ends).
ThreadHost& threadHost();

// O_GETDEV: runs the installed dialog on the process globals; without one, TAV:PROCESO is blanked.
void O_GETDEV();

}  // namespace kolva::host
