/*
 * Keeps one module per process, built on first use, whose constructor wires the revision and
 * identifier change events to copy each new value into the current error report.
 */
#include "shell/DataModule.h"

#include "foundation/Delegate.h"
#include "report/IErrorReport.h"

DataModule::DataModule() {
    Version.Changed().Add(
        new slib::MemberDelegateVoid<DataModule>(this, &DataModule::CopyVersionToReport));
    Guid.Changed().Add(
        new slib::MemberDelegateVoid<DataModule>(this, &DataModule::CopyGuidToReport));
}

void DataModule::CopyVersionToReport() {
    // Without a report the value is dropped; Report has no handler, so setting it later does not
    // copy values set before.
    if (Report.Get() != nullptr)
        Report.Get()->SetRevision(Version.Get());
}

void DataModule::CopyGuidToReport() {
    if (Report.Get() != nullptr)
        Report.Get()->SetTerminalId(Guid.Get());
}

DataModule& TheDataModule() {
    static DataModule module;
    return module;
}
