#pragma once

// Whether a Windows test runs under Wine rather than on Windows itself: Wine's
// ntdll exports wine_get_version, which Windows' does not. Checks that only
// Wine cannot pass are marked with it, so they still run on Windows.

#ifdef _WIN32
#include <windows.h>
#endif

inline bool runningUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}
