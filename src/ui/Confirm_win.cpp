/*
 * Wraps the system message box so that each confirmation leaves its question and its outcome in
 * the log.
 */
#include "ui/Confirm.h"

#include "foundation/Log.h"
#include "foundation/WideText.h"

#include <windows.h>

bool Confirm(const slib::string& text, HWND owner) {
    slib::WriteAbove(1, text);
    const bool accepted =
        slib::ShowMessageBox(owner, text, "Confirmation", MB_ICONQUESTION | MB_YESNO) == IDYES;
    slib::WriteAbove(1, accepted ? "> accepted" : "> rejected");
    return accepted;
}
