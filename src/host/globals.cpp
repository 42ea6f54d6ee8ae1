/*
 * Checks texts on their way into the globals and carries values between the shared store and a
 * run's private copy. A run works on what snapshot gave it, without the lock, and leaveRun later
 * merges back the differences, so both copies must be kept until the end.
 */
#include "host/globals.h"

#include "host/text.h"

namespace kolva::host {

Status setGlobalText(std::string& global, std::string_view name, std::size_t width,
                     std::string_view value) {
    // Widths count characters: bytes that are not UTF-8 would let a text of any length through
    // (a stray continuation byte counts as none).
    if (const std::size_t bad = firstInvalidUtf8(value); bad < value.size()) {
        return Status::InvalidData(std::string{name} + ": the text is not valid UTF-8 (byte " +
                                   std::to_string(bad + 1) + " of " + std::to_string(value.size()) +
                                   ")");
    }
    const std::size_t n = utf8Length(value);
    if (n > width) {
        // A value far too long (a host's wrong pointer, a pasted file) is shown by its start.
        constexpr std::size_t kShown = 200;
        const std::string shown =
            n > kShown ? std::string(utf8Left(value, kShown)) + "..." : std::string{value};
        return Status::InvalidData(std::string{name} + ": \"" + shown + "\" is " +
                                   std::to_string(n) + " characters long; it holds at most " +
                                   std::to_string(width));
    }
    // Reached only after both checks, so a refused value leaves the old text in place.
    global.assign(value);
    return Status::Ok();
}

ProcessGlobals GlobalStore::snapshot() const {
    MutexLock lock(mutex_);
    return values_;
}

// One lock spans the whole merge, so a snapshot sees all of a run's changes or none. When two runs
// changed the same field, the later merge wins.
void GlobalStore::leaveRun(const ProcessGlobals& start, const ProcessGlobals& run) {
    MutexLock lock(mutex_);
    const auto leave = [&](auto ProcessGlobals::*member) {
        // With ncopias 1 at the start and 3 at the end, 3 is stored; with 1 at both, a 2 set
        // meanwhile by another thread stays.
        if (!(run.*member == start.*member)) values_.*member = run.*member;
    };
    // A field missing from this list keeps its stored value, whatever the run did to it.
    leave(&ProcessGlobals::fecha);
    leave(&ProcessGlobals::hora);
    leave(&ProcessGlobals::proceso);
    leave(&ProcessGlobals::destino);
    leave(&ProcessGlobals::genprint);
    leave(&ProcessGlobals::tmpfile);
    leave(&ProcessGlobals::savprinter);
    leave(&ProcessGlobals::ncopias);
    leave(&ProcessGlobals::slcfont);
    leave(&ProcessGlobals::typeface);
    leave(&ProcessGlobals::fontsize);
    leave(&ProcessGlobals::fontcolor);
    leave(&ProcessGlobals::fontstyle);
    leave(&ProcessGlobals::landscape);
}

GlobalStore& globals() {
    static GlobalStore instance;
    return instance;
}

ThreadHost::ThreadHost() = default;

ThreadHost& threadHost() {
    thread_local ThreadHost instance;
    return instance;
}

}  // namespace kolva::host
