// Faults under the emulated 32-bit Wine reach a Windows program as they do
// on hardware: a page fault as the exception that matches the page, with the
// right read/write flag and address, and a privileged instruction as one, so
// that Wine and Windows code that handle faults (write watches, guard pages,
// IsBad*Ptr) keep working. Without the fix that setup.sh preloads
// (page-faults.c), every one of these ends the process with "Got unexpected
// trap -1" and an illegal instruction. Built for the 32-bit target only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct SeenFault {
    DWORD code = 0;
    ULONG_PTR writeFlag = ~ULONG_PTR{0};
    ULONG_PTR address = 0;
};

BYTE* g_page = nullptr;
SeenFault g_seen;

// Records the first fault on the test's page and makes the page usable, so
// that the faulting instruction runs again and succeeds.
LONG CALLBACK RecordFaultOnPage(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == STATUS_GUARD_PAGE_VIOLATION || record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        const ULONG_PTR address = record->ExceptionInformation[1];
        const ULONG_PTR page = reinterpret_cast<ULONG_PTR>(g_page);
        if (address < page || address >= page + 4096) {
            return EXCEPTION_CONTINUE_SEARCH;
        }
        if (g_seen.code == 0) {
            g_seen = {record->ExceptionCode, record->ExceptionInformation[0], address};
        }
        DWORD old = 0;
        VirtualProtect(g_page, 4096, PAGE_READWRITE, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

struct FaultCase {
    const char* name;
    DWORD protect;
    bool write;
    DWORD expectedCode;
    ULONG_PTR expectedWriteFlag;
};

const FaultCase kFaultCases[] = {
    {"write_to_read_only_page", PAGE_READONLY, true, EXCEPTION_ACCESS_VIOLATION, 1},
    {"read_of_no_access_page", PAGE_NOACCESS, false, EXCEPTION_ACCESS_VIOLATION, 0},
    {"write_to_no_access_page", PAGE_NOACCESS, true, EXCEPTION_ACCESS_VIOLATION, 1},
    {"read_of_guard_page", PAGE_READWRITE | PAGE_GUARD, false, STATUS_GUARD_PAGE_VIOLATION, 0},
};

class PageFault : public testing::TestWithParam<FaultCase> {};

TEST_P(PageFault, ReachesTheProgramAsTheMatchingException)
{
    const FaultCase& fault = GetParam();
    g_page = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, fault.protect));
    ASSERT_NE(g_page, nullptr);
    g_seen = {};
    void* handler = AddVectoredExceptionHandler(1, RecordFaultOnPage);
    ASSERT_NE(handler, nullptr);

    volatile BYTE* target = g_page + 100;
    if (fault.write) {
        *target = 0x5a;
    } else {
        (void)*target;
    }

    RemoveVectoredExceptionHandler(handler);
    std::printf("%s: exception 0x%08lx, write flag %lu, address %p (page %p)\n", fault.name,
                static_cast<unsigned long>(g_seen.code), static_cast<unsigned long>(g_seen.writeFlag),
                reinterpret_cast<void*>(g_seen.address), static_cast<void*>(g_page));
    EXPECT_EQ(g_seen.code, fault.expectedCode);
    EXPECT_EQ(g_seen.writeFlag, fault.expectedWriteFlag);
    EXPECT_EQ(g_seen.address, reinterpret_cast<ULONG_PTR>(target));
    if (fault.write) {
        EXPECT_EQ(g_page[100], 0x5a) << "the write did not happen after the page was made writable";
    }
    VirtualFree(g_page, 0, MEM_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(Emulated, PageFault, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

LONG CALLBACK StepOverHlt(EXCEPTION_POINTERS* pointers)
{
    if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_PRIV_INSTRUCTION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_seen.code = pointers->ExceptionRecord->ExceptionCode;
    pointers->ContextRecord->Eip += 1;  // hlt is one byte
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(ProtectionFault, PrivilegedInstructionReachesTheProgramAsOne)
{
    g_seen = {};
    void* handler = AddVectoredExceptionHandler(1, StepOverHlt);
    ASSERT_NE(handler, nullptr);
    asm volatile("hlt");
    RemoveVectoredExceptionHandler(handler);
    std::printf("hlt: exception 0x%08lx\n", static_cast<unsigned long>(g_seen.code));
    EXPECT_EQ(g_seen.code, static_cast<DWORD>(EXCEPTION_PRIV_INSTRUCTION));
}

// Wine handles these faults itself, before the program sees anything.
TEST(PageFault, WriteWatchReportsTheWrittenPageOnly)
{
    const SIZE_T size = 4 * 4096;
    auto* region = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_WRITE_WATCH, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    ResetWriteWatch(region, size);

    region[2 * 4096 + 7] = 1;

    void* written[4] = {};
    ULONG_PTR count = 4;
    ULONG pageSize = 0;
    ASSERT_EQ(GetWriteWatch(0, region, size, written, &count, &pageSize), 0u);
    std::printf("write watch: %lu page(s), first %p, region %p\n", static_cast<unsigned long>(count),
                count ? written[0] : nullptr, static_cast<void*>(region));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(written[0], region + 2 * 4096);
    VirtualFree(region, 0, MEM_RELEASE);
}

TEST(PageFault, ProbesOfBadPointersAnswerTrue)
{
    void* readOnly = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
    ASSERT_NE(readOnly, nullptr);
    const BOOL unmapped = IsBadReadPtr(reinterpret_cast<void*>(16), 4);
    const BOOL notWritable = IsBadWritePtr(readOnly, 4);
    const BOOL readable = IsBadReadPtr(readOnly, 4);
    std::printf("IsBadReadPtr(16) %d, IsBadWritePtr(read-only) %d, IsBadReadPtr(read-only) %d\n", unmapped,
                notWritable, readable);
    EXPECT_TRUE(unmapped);
    EXPECT_TRUE(notWritable);
    EXPECT_FALSE(readable);
    VirtualFree(readOnly, 0, MEM_RELEASE);
}

}  // namespace
