/*
 * Backs each lock with a heap-held Windows CRITICAL_SECTION, initialized on construction and
 * deleted on destruction.
 */
#include "foundation/CriticalSection.h"

#include <windows.h>

namespace slib {

struct CriticalSection::SystemSection {
    CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : section_(new SystemSection) {
    InitializeCriticalSection(&section_->section);
}

CriticalSection::~CriticalSection() {
    // The system object is deleted before the memory holding it is freed.
    DeleteCriticalSection(&section_->section);
    delete section_;
}

void CriticalSection::Enter() {
    EnterCriticalSection(&section_->section);
}

void CriticalSection::Leave() {
    LeaveCriticalSection(&section_->section);
}

} // namespace slib
