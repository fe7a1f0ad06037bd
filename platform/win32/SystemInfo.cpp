/*
 * Builds the text that names the system the program runs on: a short form with the processor, and
 * a long one that adds the release and, under Wine, Wine's version. Both versions come from
 * functions looked up in ntdll.dll at run time, so a missing one gives a fallback text or an empty
 * string.
 */
#include "platform/SystemInfo.h"

#include <windows.h>
#include <winternl.h>

namespace platform {

namespace {

const char* Processor()
{
    // The native call names the machine's processor even to a 32-bit process on 64-bit Windows,
    // where GetSystemInfo would answer x86.
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
        return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64:
        return "arm64";
    case PROCESSOR_ARCHITECTURE_INTEL:
        return "x86";
    default:
        return "unknown processor";
    }
}

// The version Windows itself reports (GetVersionEx would give the manifest's instead).
std::string Release()
{
    using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll.dll is loaded in every Windows process, so the handle is only borrowed and needs no
    // FreeLibrary.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto getVersion = ntdll ? reinterpret_cast<RtlGetVersionCall>(
                                        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                                  : nullptr;
    OSVERSIONINFOW version{};
    // The size tells the call which structure it fills, so it is set first; a status of 0 means
    // success.
    version.dwOSVersionInfoSize = sizeof version;
    if (!getVersion || getVersion(&version) != 0)
        return "unknown release";
    return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
           std::to_string(version.dwBuildNumber);
}

// Wine's version when the program runs under Wine; empty on Windows.
std::string WineVersion()
{
    using WineVersionCall = const char*(__cdecl*)();
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto wineVersion = ntdll ? reinterpret_cast<WineVersionCall>(
                                         reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))
                                   : nullptr;
    // Only Wine's ntdll exports this name, so a null pointer means Windows itself.
    return wineVersion ? wineVersion() : "";
}

} // namespace

std::string SystemName()
{
    return std::string("Windows ") + Processor();
}

std::string SystemDescription()
{
    std::string text = "Windows " + Release() + " " + Processor();
    if (const std::string wine = WineVersion(); !wine.empty())
        text += " (Wine " + wine + ")";
    return text;
}

} // namespace platform
