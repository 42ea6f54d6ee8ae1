// The record buffers of the C interface: the calling thread's buffers by file name, checked and
// read by key.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "api/thread_state.h"
#include "host/database.h"
#include "host/globals.h"
#include "host/record.h"

namespace kolva::api {

namespace {

// Only a to z are folded, whatever the locale: 'm' (109) becomes 'M' (77). The sizes are compared
// first because std::equal reads as many characters from b as a has.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

// The record belongs to the calling thread's host, so another thread gets a different buffer for
// the same name. Null comes back for a null name as well as for an unknown one; unknownFile tells
// the two apart.
host::Record* findRecord(const char* file) {
    if (!file) return nullptr;
    host::ThreadHost& h = host::threadHost();
    host::Record* const records[] = {&h.msp, &h.lib, &h.emp, &h.cmp, &h.cpt, &h.tnm,
                                     &h.fpf, &h.pcd, &h.cpr, &h.mam, &h.wdum};
    for (host::Record* r : records) {
        if (equalsIgnoreCase(r->layout().file, file)) return r;
    }
    return nullptr;
}

int unknownFile(const char* file) {
    if (!file) return fail(KOLVA_E_ARGUMENT, "no file name given (null)");
    return fail(KOLVA_E_ARGUMENT,
                "no record buffer " + shownValue(file) +
                    " (MSP, LIB, EMP, CMP, CPT, TNM, FPF, PCD, CPR, MAM or WDUM)");
}

}  // namespace

}  // namespace kolva::api

using kolva::api::fail;
using kolva::api::guarded;
using kolva::api::succeed;
namespace host = kolva::host;

extern "C" {

// The pointer leads into the thread's own buffer: the caller writes fields there and must not free
// it. size may be null, and it is left untouched on failure. The try stands here because the
// result is a pointer, not a code.
unsigned char* kolva_record(const char* file, size_t* size) {
    try {
        host::Record* record = kolva::api::findRecord(file);
        if (!record) {
            kolva::api::unknownFile(file);
            return nullptr;
        }
        if (size) *size = record->bytes().size();
        succeed();
        return record->bytes().data();
    } catch (...) {
        fail(KOLVA_E_IO, "unexpected failure");
        return nullptr;
    }
}

int kolva_record_validate(const char* file) {
    return guarded([&] {
        const host::Record* record = kolva::api::findRecord(file);
        if (!record) return kolva::api::unknownFile(file);
        return kolva::api::fromStatus(host::validate(*record, {.textTerminators = true}));
    });
}

int kolva_record_read(const char* file) {
    return guarded([&] {
        host::Record* record = kolva::api::findRecord(file);
        if (!record) return kolva::api::unknownFile(file);
        const host::RecordLayout& layout = record->layout();
        // LIB, CPR, MAM and WDUM stop here.
        if (!layout.hasKey()) {
            return fail(KOLVA_E_ARGUMENT, std::string(layout.file) +
                                              " has no key to read by (keyed files: MSP, EMP, "
                                              "CMP, CPT, TNM, FPF, PCD)");
        }
        // Every key field is checked before the database is asked.
        for (const host::Field* f : layout.keyFields()) {
            const auto* start = reinterpret_cast<const char*>(record->bytes().data()) + f->offset;
            // The search stops at the field's width, so a missing terminator cannot run on into
            // the next field. A NUL at index 5 of an 8-byte field gives a 5-byte key; what follows
            // it is ignored.
            const void* nul = std::memchr(start, 0, static_cast<std::size_t>(f->width));
            if (!nul) {
                return fail(KOLVA_E_INVALID_DATA,
                            std::string(layout.file) + "." + std::string(f->name) +
                                ": key text without its terminator (no NUL in its " +
                                std::to_string(f->width) + " bytes)");
            }
            const std::string_view key(
                start, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
            if (host::firstInvalidUtf8(key) < key.size()) {
                return fail(KOLVA_E_INVALID_DATA, std::string(layout.file) + "." +
                                                      std::string(f->name) +
                                                      ": key text that is not valid UTF-8");
            }
        }
        // The database is looked up after the key checks, so a malformed key is reported even when
        // none is open.
        host::Database* db = host::threadHost().db;
        if (!db) return fail(KOLVA_E_STATE, "no database is open on this thread");
        // A kNotFound status becomes KOLVA_NOT_FOUND, so a host can tell an absent record from a
        // failed read.
        return kolva::api::fromStatus(db->read(*record));
    });
}

}  // extern "C"
