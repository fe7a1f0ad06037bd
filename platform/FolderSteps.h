#pragma once
// The steps each system gives the game folder's shared walk (platform/GameFolder.cpp):
// folders opened a name at a time, relative to the folder above, never through a link.
// For platform/posix and platform/win32 only.

#include "platform/FileIo.h"

#include <string_view>

namespace platform::folder {

// The working folder; kNoFile with the error number in error.
FileHandle OpenWorking(int& error);
// The real folder called name below parent (a link there is not one); kNoFile with error.
FileHandle OpenChild(FileHandle parent, std::u16string_view name, int& error);
// The same, made when missing; what stands in its place and is not a folder (a file of
// an earlier release, a link) is removed first. kNoFile with error.
FileHandle OpenOrMakeChild(FileHandle parent, std::u16string_view name, int& error);

// The working folder's descendant, its names separated by '\' or '/' (shared).
FileHandle OpenChain(std::u16string_view path, int& error);
// The state folder, made when missing (shared).
FileHandle OpenState(int& error);

} // namespace platform::folder
