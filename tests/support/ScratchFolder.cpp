/*
 * Makes an empty folder under the temporary path for one test and removes it, with its contents,
 * when destroyed.
 */
#include "support/ScratchFolder.h"

#include "support/ProgramRunner.h"

#include <windows.h>

namespace testing_support {

ScratchFolder::ScratchFolder(const std::string& prefix) {
    // The counter is shared by all instances and raised atomically, so two folders of one process
    // with one prefix still differ, e.g. "x_1234_1" and "x_1234_2".
    static LONG serial = 0;
    char base[MAX_PATH] = {0};
    GetTempPathA(MAX_PATH, base);
    const std::string folder = std::string(base) + prefix + "_" +
                               std::to_string(GetCurrentProcessId()) + "_" +
                               std::to_string(InterlockedIncrement(&serial));
    RemoveTree(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
    path_ = folder + "\\";
}

ScratchFolder::~ScratchFolder() {
    // The trailing backslash is cut off before the folder is removed.
    RemoveTree(path_.substr(0, path_.size() - 1));
}

} // namespace testing_support
