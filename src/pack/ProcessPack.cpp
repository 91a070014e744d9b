#include "pack/ProcessPack.h"

#include "pack/PackFile.h"

#include <memory>

namespace {

// A function-local static, first reached by start-up after the configuration chain and the
// translator exist: it is destroyed before them at process exit, while its table is saved.
std::unique_ptr<CPackFile>& PackHolder() {
    static std::unique_ptr<CPackFile> pack;
    return pack;
}

} // namespace

CPackFile* ProcessPack() {
    return PackHolder().get();
}

CPackFile* OpenProcessPack() {
    std::unique_ptr<CPackFile>& pack = PackHolder();
    if (!pack)
        pack.reset(new CPackFile(ReadPackSettings()));
    return pack.get();
}
