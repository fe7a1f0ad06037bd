// orvane-private-memory PID: prints what Windows reports of a running process's memory,
// in bytes, as "private <bytes> working-set <WorkingSetSize>" on one line.
// bench/run.sh runs it under Wine on the launcher it measures.
//
// The private bytes are the process's commit charge: PrivateUsage, which Windows reports
// equal to PagefileUsage (both are documented as the commit charge). Wine fills only
// PagefileUsage (with the Linux process's anonymous resident memory and swap) and
// leaves PrivateUsage 0, so PagefileUsage stands in for it there.

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool ParseProcessId(const char* text, DWORD& id)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > MAXDWORD)
        return false;
    id = static_cast<DWORD>(value);
    return true;
}

} // namespace

// A process id is digits only: the narrow arguments are enough.
int main(int argc, char** argv)
{
    DWORD id = 0;
    if (argc != 2 || !ParseProcessId(argv[1], id)) {
        std::fprintf(stderr, "usage: orvane-private-memory PID\n");
        return 2;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!process) {
        std::fprintf(stderr, "orvane-private-memory: process %lu: cannot open it (error %lu)\n",
                     static_cast<unsigned long>(id), GetLastError());
        return 1;
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    const BOOL read = GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                           sizeof counters);
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (!read) {
        std::fprintf(stderr, "orvane-private-memory: process %lu: GetProcessMemoryInfo failed (error %lu)\n",
                     static_cast<unsigned long>(id), error);
        return 1;
    }
    const SIZE_T privateBytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    std::printf("private %llu working-set %llu\n", static_cast<unsigned long long>(privateBytes),
                static_cast<unsigned long long>(counters.WorkingSetSize));
    return 0;
}
