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

class ErrorReport;

// Process-wide values that several parts of the program follow: the installed content
// revision, the machine identifier given to the movie, and the running error report.
class DataModule {
public:
    Property<int32_t> Version;
    Property<slib::string> Guid;
    Property<ErrorReport*> Report{nullptr};
};

DataModule& TheDataModule();
