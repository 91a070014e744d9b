#pragma once

#include <string>

namespace testing_support {

// A fresh folder under the system's temporary folder for one test, removed with everything in
// it when the test is done. Its name carries the prefix, the process and a serial number, so
// parallel test programs never share one.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, with a trailing backslash.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace testing_support
