#pragma once
// Reading and writing open files, whatever the system calls them: the engine's units
// hold a File and never a system handle. Errors are the system's error numbers (errno
// on Linux, GetLastError on Windows).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// The system's handle of an open file or folder (a descriptor on Linux, a HANDLE's value
// on Windows). Invalid: kNoFile.
#ifdef _WIN32
using FileHandle = std::intptr_t;
#else
using FileHandle = int;
#endif
inline constexpr FileHandle kNoFile = -1;

// Reads up to size bytes: the count, 0 at the end, or -1 with the error number in error.
// An interrupted read is retried.
int64_t ReadSome(FileHandle file, void* buffer, size_t size, int& error);

// Writes all the bytes; false with the error number in error and the bytes written so
// far in written.
bool WriteAll(FileHandle file, const void* bytes, size_t size, size_t& written, int& error);

void CloseFile(FileHandle file);

// Moves the file's position to offset bytes from its start; false with the error number.
bool SetPosition(FileHandle file, int64_t offset, int& error);

// Cuts the file to nothing; false with the error number.
bool EmptyFile(FileHandle file, int& error);

// Opens a file by path for reading, without waiting on a named pipe standing there;
// kNoFile with the error number in error.
FileHandle OpenForReading(const std::filesystem::path& file, int& error);

// Creates or truncates a file by path for writing (a tool's output); kNoFile with the
// error number in error.
FileHandle OpenForWriting(const std::filesystem::path& file, int& error);

// Flushes what was written to the disk; false with the error number in error.
bool FlushToDisk(FileHandle file, int& error);

// Renames a file over another (replacing it) in one step; false with the error number.
bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int& error);

// The system's description of an error number, with the number: "No space left on device
// (errno 28)".
std::string ErrorText(int error);

// Closes the file it holds when it goes.
class File {
public:
    explicit File(FileHandle handle = kNoFile) : handle_(handle) {}
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoFile; }

    bool IsOpen() const { return handle_ != kNoFile; }
    FileHandle Handle() const { return handle_; }
    void Close()
    {
        if (handle_ != kNoFile)
            CloseFile(handle_);
        handle_ = kNoFile;
    }

private:
    FileHandle handle_;
};

} // namespace platform
