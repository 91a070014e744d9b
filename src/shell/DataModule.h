#pragma once

#include "foundation/Event.h"
#include "foundation/String.h"

#include <cstdint>

// One observable value: setting it stores the value and fires the change event, whether
// or not the value changed.
template <typename T> class Property {
public:
    explicit Property(T initial = T()) : value_(initial) {}

    const T& Get() const { return value_; }

    void Set(const T& value) {
        value_ = value;
        changed_.Fire();
    }

    slib::Event& Changed() { return changed_; }

private:
    T value_;
    slib::Event changed_;
};

class IErrorReport;

// Process-wide values that several parts of the program follow: the installed content
// revision, the machine identifier given to the movie, and the running error report. The
// report's header copies of the revision and the identifier follow the first two.
class DataModule {
public:
    DataModule();
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;

    Property<int32_t> Version;
    Property<slib::string> Guid;
    Property<IErrorReport*> Report{nullptr};

private:
    void CopyVersionToReport();
    void CopyGuidToReport();
};

DataModule& TheDataModule();
