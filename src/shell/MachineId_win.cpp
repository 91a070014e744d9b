#include "shell/MachineId.h"

#include "foundation/Registry.h"

#include <windows.h>

// Windows keeps one identifier per installation; a 32-bit program must ask the 64-bit
// view of the registry to see it on 64-bit Windows.
slib::string ReadMachineId() {
    slib::RegistryKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography",
                  KEY_QUERY_VALUE | KEY_WOW64_64KEY))
        return slib::string();
    return key.ReadString("MachineGuid");
}
