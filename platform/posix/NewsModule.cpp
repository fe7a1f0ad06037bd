/*
 * Loads the news module carried in the launcher's resources and hands out its entry function. The
 * bytes go from the resource to a memory file, then through the dynamic loader to a symbol lookup,
 * and a failed step leaves its reason in the problem text.
 */
#include "platform/NewsModule.h"

#include "platform/Resources.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

// Written to an anonymous in-memory file and loaded from there: the launcher stays one
// file, and nothing is left on disk.
CreateNewsBrowser Load(std::string& problem)
{
    const auto bytes = LoadRcData(kNewsModuleResource);
    if (!bytes || bytes->empty()) {
        problem = "the launcher carries no news module";
        return nullptr;
    }
    const int file = ::memfd_create("orvane-news", MFD_CLOEXEC);
    if (file < 0) {
        problem = "no in-memory file for the news module";
        return nullptr;
    }
    size_t written = 0;
    while (written < bytes->size()) {
        // A write may take fewer bytes than asked, so each round continues after those already
        // written.
        const ssize_t n = ::write(file, bytes->data() + written, bytes->size() - written);
        if (n <= 0) {
            ::close(file);
            problem = "the news module could not be written to memory";
            return nullptr;
        }
        written += static_cast<size_t>(n);
    }
    // The loader wants a path, and this one names the open descriptor: 7 gives "/proc/self/fd/7".
    // The descriptor must therefore stay open until dlopen returns.
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(file); // the loaded module keeps its own mapping
    if (!module) {
        const char* error = ::dlerror();
        problem = std::string("the news module does not load: ") + (error ? error : "unknown error");
        return nullptr;
    }
    auto* entry = reinterpret_cast<CreateNewsBrowser>(::dlsym(module, kCreateNewsBrowserSymbol));
    if (!entry)
        problem = "the news module has no entry";
    return entry;
}

} // namespace

CreateNewsBrowser LoadNewsModule(std::string& problem)
{
    static std::string loadProblem;
    // Runs once per process, so a failure is remembered too and later calls repeat its text
    // without a new attempt.
    static const CreateNewsBrowser entry = Load(loadProblem);
    problem = loadProblem;
    return entry;
}

} // namespace platform
