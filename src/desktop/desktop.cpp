/*
 * Registers the graphical front end with the command line as a table of three callbacks, which
 * start the application, build the device dialog prefilled from the command's answer, and create
 * the user interface.
 */
#include "cli/desktop.h"

#include <QApplication>
#include <memory>

#include "desktop/device_dialog.h"
#include "desktop/gui_command.h"
#include "desktop/run_messages.h"
#include "desktop/translations.h"

namespace kolva::cli {

void installDesktopFace() {
    // Static, so that the address handed over stays valid after this function returns.
    static const DesktopFace face{
        [](bool) -> Result<std::shared_ptr<void>> {
            KOLVA_RETURN_IF_ERROR(startDesktopApplication("--ui gui"));
            // An empty pointer still means success; there is nothing for the caller to keep alive.
            return std::shared_ptr<void>();
        },
        [](const host::ProcessGlobals& answer) {
            gui::installTranslations(gui::faceLanguage());
            return gui::DesktopUserInterface::notedByThisThread(gui::qtDeviceDialog(answer));
        },
        [] { return std::unique_ptr<procedure::UserInterface>(new gui::DesktopUserInterface); },
    };
    setDesktopFace(&face);
}

}  // namespace kolva::cli
