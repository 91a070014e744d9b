/*
 * Reports the process command line as Windows gives it, unparsed.
 */
#include "foundation/String.h"

#include <windows.h>

namespace slib {

string SystemCommandLine() {
    return string(GetCommandLineA());
}

} // namespace slib
