/*
 * Runs the start-up update window as one modal form, configured from the start-up settings,
 * between registering and unregistering its toolkit class.
 */
#include "ui/StartupWindow.h"

#include "pack/ProcessPack.h"
#include "ui/ContentRevision.h"

#include <memory>

namespace {

const char* const FormClass = "ProgressForm";

} // namespace

int RunStartupUpdateWindow(const StartupWindowSettings& settings) {
    RegisterToolkitClass(FormClass);
    int result = WindowClosed;
    {
        // The inner scope destroys the form, stopping its updater and clearing the progress sink,
        // before the class is unregistered.
        std::unique_ptr<ProgressForm> form(new ProgressForm(settings.target));
        form->SetText(settings.caption);
        if (settings.showVersion)
            form->SetVersion(ContentRevisionText(
                settings.target.pack != nullptr ? settings.target.pack : ProcessPack()));
        form->onInstall = settings.install;
        result = form->ShowModal();
    }
    UnregisterToolkitClass(FormClass);
    return result;
}

HWND CurrentProgressFormWindow() {
    ProgressForm* form = ProgressForm::Current();
    // Null while no form is current.
    return form != nullptr ? form->Handle() : nullptr;
}
