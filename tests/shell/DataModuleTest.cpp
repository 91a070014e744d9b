/*
 * Checks the data module's properties: every Set notifies the Changed handlers, even when the
 * value is unchanged, and a new module starts with version 0, no report and an empty GUID.
 */
#include "foundation/Delegate.h"
#include "shell/DataModule.h"

#include <gtest/gtest.h>

namespace {

// Records the GUID each time it is notified, reading it back from the module, so it sees the value
// after Set.
class Follower {
public:
    explicit Follower(DataModule& module) : module_(module) {}
    void OnGuid() { seen_.push_back(module_.Guid.Get().CStr()); }
    const std::vector<std::string>& Seen() const { return seen_; }

private:
    DataModule& module_;
    std::vector<std::string> seen_;
};

} // namespace

TEST(DataModuleTest, SettingAPropertyNotifiesEveryTimeEvenWithoutChange) {
    DataModule module;
    Follower follower(module);
    module.Guid.Changed().Add(new slib::MemberDelegateVoid<Follower>(&follower, &Follower::OnGuid));
    // An equal delegate is not added twice.
    module.Guid.Changed().Add(new slib::MemberDelegateVoid<Follower>(&follower, &Follower::OnGuid));

    module.Guid.Set("machine-1");
    module.Guid.Set("machine-1");
    module.Guid.Set("machine-2");
    EXPECT_EQ((std::vector<std::string>{"machine-1", "machine-1", "machine-2"}), follower.Seen());
}

TEST(DataModuleTest, VersionAndReportStartEmpty) {
    DataModule module;
    EXPECT_EQ(0, module.Version.Get());
    EXPECT_EQ(nullptr, module.Report.Get());
    EXPECT_TRUE(module.Guid.Get().IsEmpty());
}
