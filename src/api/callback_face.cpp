// The faces of the C interface: the host's callbacks (kolva_set_callbacks), the terminal face and
// the Qt face by name (kolva_set_ui).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "api/faces.h"
#include "api/thread_state.h"
#include "procedure/terminal_ui.h"

namespace kolva::api {

namespace {

using procedure::StopChoice;
using procedure::TerminalOptions;
using procedure::TerminalUserInterface;

// The host's own face: each callback the host gave, or the terminal face's behaviour for those
// it left null.
class CallbackUserInterface final : public procedure::UserInterface {
  public:
    // The struct is copied, so the caller's own may go away after construction; the context
    // pointer and the functions in it are still the host's and must stay valid while this face is
    // in use.
    explicit CallbackUserInterface(const kolva_callbacks& callbacks) : cb_(callbacks) {}

    void message(std::string_view text) override {
        // The fallback is chosen per callback and per call, so a host may give only some of them.
        // The std::string copy gives the callback a terminated C string, which a string_view does
        // not promise; it dies with the statement, so the host may use the pointer only during the
        // callback.
        if (!cb_.message) return terminal_.message(text);
        call(cb_.message, std::string(text).c_str());
    }
    StopChoice stop(std::string_view text) override {
        if (!cb_.stop) return terminal_.stop(text);
        // Only KOLVA_STOP_GO_ON continues; whatever else the host returns counts as kEnd.
        return call(cb_.stop, std::string(text).c_str()) == KOLVA_STOP_GO_ON ? StopChoice::kGoOn
                                                                             : StopChoice::kEnd;
    }
    void setClipboard(std::string_view text) override {
        if (!cb_.clipboard) return terminal_.setClipboard(text);
        call(cb_.clipboard, std::string(text).c_str());
    }
    void warning(std::string_view text) override {
        if (!cb_.warning) return terminal_.warning(text);
        call(cb_.warning, std::string(text).c_str());
    }
    void error(std::string_view text) override {
        if (!cb_.error) return terminal_.error(text);
        call(cb_.error, std::string(text).c_str());
    }
    void openProgress() override {
        // Forgetting the old title lets a new window report its first title even when it equals
        // the last one of the window before; otherwise setProgressTitle would see no change and
        // stay silent.
        title_.clear();
        progress(KOLVA_PROGRESS_OPEN, 0, {});
    }
    // The run sets the title at every step; the host hears of it when it changes.
    void setProgressTitle(std::string_view title) override {
        // The test comes before progress() picks the receiver, so repeated titles are held back
        // from the terminal face too.
        if (title == title_) return;
        title_.assign(title);
        progress(KOLVA_PROGRESS_TITLE, 0, title);
    }
    void setProgressUserString(std::string_view text) override {
        progress(KOLVA_PROGRESS_TEXT, 0, text);
    }
    void redrawProgress(std::uint8_t thermometer) override {
        progress(KOLVA_PROGRESS_VALUE, thermometer, {});
    }
    void closeProgress() override { progress(KOLVA_PROGRESS_CLOSE, 0, {}); }
    bool preview(const report::Document& document) override {
        if (!cb_.print_question) return terminal_.preview(document);
        const std::size_t pages = document.pages.size();
        // The page count is capped so that it fits an int, and a nonzero answer becomes true.
        return call(cb_.print_question,
                    static_cast<int>(std::min<std::size_t>(pages, INT32_MAX))) != 0;
    }

  private:
    // Passes cb_.context first, then the arguments, and hands back the host's result. A and Args
    // are deduced separately, so an argument may convert to the type the callback declares.
    template <class R, class... A, class... Args>
    R call(R (*callback)(void*, A...), Args&&... args) {
        // Lives until the callback has returned or thrown. The entry points below ask
        // notInCallback before they install a face, so that this object is not replaced while one
        // of its callbacks is still running.
        const CallbackScope inside;
        return callback(cb_.context, std::forward<Args>(args)...);
    }

    // One host callback serves five events. The value is the thermometer for KOLVA_PROGRESS_VALUE
    // and 0 otherwise; the text is the title or the user string and empty otherwise. Without a
    // callback, the event is turned back into the matching terminal method.
    void progress(int event, int value, std::string_view text) {
        if (!cb_.progress) {
            switch (event) {
                case KOLVA_PROGRESS_OPEN:
                    return terminal_.openProgress();
                case KOLVA_PROGRESS_TITLE:
                    return terminal_.setProgressTitle(text);
                case KOLVA_PROGRESS_TEXT:
                    return terminal_.setProgressUserString(text);
                case KOLVA_PROGRESS_VALUE:
                    return terminal_.redrawProgress(static_cast<std::uint8_t>(value));
                default:
                    return terminal_.closeProgress();
            }
        }
        call(cb_.progress, event, value, std::string(text).c_str());
    }

    kolva_callbacks cb_;
    // Built with default options; the flags given to kolva_set_ui do not reach it.
    TerminalUserInterface terminal_;
    std::string title_;  // the progress window's title as the host was told it
};

}  // namespace

Face terminalFace(int flags) {
    TerminalOptions options;
    // With flags 0 the face ends on an SQL error and prints; each of the two bits reverses one of
    // these.
    options.onSqlError = (flags & KOLVA_UI_GO_ON) ? StopChoice::kGoOn : StopChoice::kEnd;
    options.print = (flags & KOLVA_UI_NO_PRINT) == 0;
    Face face;
    face.ui = std::make_unique<TerminalUserInterface>(options);
    return face;
}

Face callbackFace(const kolva_callbacks& callbacks) {
    Face face;
    face.ui = std::make_unique<CallbackUserInterface>(callbacks);
    if (callbacks.device_dialog) {
        // The function and its context are copied out for the lambda to capture by value: it
        // outlives this call, while the callbacks reference points at a local of
        // kolva_set_callbacks.
        int (*dialog)(void*) = callbacks.device_dialog;
        void* context = callbacks.context;
        face.deviceDialog = [dialog, context](host::ProcessGlobals& glo, report::PrinterSettings&) {
            int accepted = 0;
            {
                // The inner block ends the callback scope before the answer is acted on, so
                // acceptPrintSetup runs outside it.
                const CallbackScope inside;
                accepted = dialog(context);
            }
            if (accepted) {
                acceptPrintSetup(glo);
            } else {
                // A refused dialog is reported through the globals: proceso is left empty.
                glo.proceso.clear();
            }
        };
    }
    return face;
}

}  // namespace kolva::api

using kolva::api::fail;
using kolva::api::guarded;
using kolva::api::succeed;

extern "C" {

int kolva_set_ui(int face, int flags) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_set_ui"); c != KOLVA_OK) return c;
        kolva::api::ApiThread& t = kolva::api::thread();
        switch (face) {
            case KOLVA_UI_TERMINAL:
                // An unknown flag leaves the switch and reaches the shared flags error at the end,
                // before anything is installed.
                if (flags & ~(KOLVA_UI_GO_ON | KOLVA_UI_NO_PRINT)) break;
                t.install(kolva::api::terminalFace(flags));
                return succeed();
            case KOLVA_UI_QT: {
                if (flags != 0) break;
                kolva::Result<const kolva::api::QtFace*> qtFace = kolva::api::qtFace();
                // Both Qt steps can fail, and each returns before install, so the face in use
                // stays in place.
                if (!qtFace.ok()) return kolva::api::fromStatus(qtFace.status());
                kolva::Result<kolva::api::Face> qt = qtFace.value()->load();
                if (!qt.ok()) return kolva::api::fromStatus(qt.status());
                t.install(std::move(qt.value()));
                return succeed();
            }
            default:
                return fail(KOLVA_E_ARGUMENT,
                            "no face " + std::to_string(face) +
                                " (KOLVA_UI_TERMINAL or KOLVA_UI_QT; callbacks through "
                                "kolva_set_callbacks)");
        }
        return fail(KOLVA_E_ARGUMENT, "flags " + std::to_string(flags) + " do not apply to face " +
                                          std::to_string(face));
    });
}

int kolva_set_callbacks(const kolva_callbacks* callbacks) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_set_callbacks"); c != KOLVA_OK) return c;
        if (!callbacks) return fail(KOLVA_E_ARGUMENT, "no callbacks given (null)");
        // Every member after `context` is a function pointer: a size that reaches `message` and
        // ends between two members is an older (or newer) version of the struct; one that ends
        // inside a member is no version at all.
        constexpr std::size_t first = offsetof(kolva_callbacks, message);
        constexpr std::size_t member = sizeof(kolva_callbacks::message);
        static_assert((sizeof(kolva_callbacks) - first) % member == 0);
        // The first test also guards the subtraction, which would wrap for a size below first. For
        // example, with message at offset 16 and 8-byte pointers, 24 is the smallest size
        // accepted, 32 passes and 28 fails.
        if (callbacks->size < first + member || (callbacks->size - first) % member != 0) {
            return fail(
                KOLVA_E_ARGUMENT,
                "kolva_callbacks.size " + std::to_string(callbacks->size) +
                    (callbacks->size < first + member ? " is too small" : " ends inside a member") +
                    "; set it to sizeof(kolva_callbacks) (" +
                    std::to_string(sizeof(kolva_callbacks)) + ")");
        }
        // Never reads past what the caller declared, nor writes past the copy. Members that a
        // shorter struct lacks stay null from the zero initialisation and so get the terminal
        // behaviour; the tail of a longer one is ignored.
        const std::size_t given = std::min(callbacks->size, sizeof(kolva_callbacks));
        kolva_callbacks copy{};
        std::memcpy(&copy, callbacks, given);
        // The memcpy brought in the caller's size, but the copy is now a full struct.
        copy.size = sizeof copy;
        kolva::api::thread().install(kolva::api::callbackFace(copy));
        return succeed();
    });
}

}  // extern "C"
