// ParseManifest on arbitrary bytes. A manifest it accepts must hold only paths that
// stay inside the game folder; raising platform::Exception is a documented ending
// (a bad launcher hash, a malformed timestamp).

#include "Units/file_utils.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Exception.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::SilenceMessageBoxes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    FileSet set = MakeFileSet();
    File self;
    try {
        if (!ParseManifest(stream, set, self))
            return 0;
    } catch (const platform::Exception&) {
        return 0;
    }
    FUZZ_CHECK(self.path.empty() || IsSafeRelativePath(self.path));
    for (const File& entry : set) {
        FUZZ_CHECK(IsSafeRelativePath(entry.path));
        // The batch request and the self-update send paths back in UTF-8.
        (void)WideToUtf8(entry.path);
    }
    return 0;
}
