#pragma once
// What the Windows side of the layer shares: a FileHandle is a HANDLE's value, paths are
// UTF-16, and NT status codes become the Win32 error numbers the player's boxes show.

#include "platform/FileIo.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

inline HANDLE ToHandle(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

inline FileHandle FromHandle(HANDLE handle)
{
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

inline std::wstring Wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

} // namespace platform::win32
