/*
 * Finds the built library, loads it once per process and hands out its exports as typed function
 * pointers. The table is a function-local static that LoadExports fills on the first success, so
 * later calls return it without touching the loader.
 */
#include "library.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mesh_io.h"

#if defined(_WIN32)
#    include <windows.h>
#else
#    include <dlfcn.h>
#endif

namespace wntool {

namespace {

std::filesystem::path ExecutableFolder() {
#if defined(_WIN32)
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
    // With the error_code form a failed read gives an empty path instead of an exception; the
    // folder is then empty too, and LoadExports hands the loader the bare file name.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
#endif
}

}  // namespace

const Exports& LoadExports() {
    static Exports exports;
    // The pointer is set last, so a call that threw leaves it null and the next call tries again.
    // The library handle is never closed, which keeps the pointer valid until the process ends.
    if (exports.SimplifyMesh) return exports;
#if defined(_WIN32)
    const char* kName = "worldnative.dll";
#else
    const char* kName = "libworldnative.so";
#endif
    const char* overridePath = std::getenv("WORLDNATIVE_LIBRARY");
    const std::filesystem::path path =
        overridePath && *overridePath ? std::filesystem::path(overridePath) : ExecutableFolder() / kName;
#if defined(_WIN32)
    HMODULE handle = LoadLibraryW(path.c_str());
    if (!handle)
        throw ToolError("cannot load the library '" + path.string() + "' (error " + std::to_string(GetLastError()) +
                        ")");
    void* symbol = reinterpret_cast<void*>(GetProcAddress(handle, "SimplifyMesh"));
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw ToolError("cannot load the library: " + std::string(dlerror()));
    void* symbol = dlsym(handle, "SimplifyMesh");
#endif
    if (!symbol) throw ToolError("the library '" + path.string() + "' has no export SimplifyMesh");
    exports.SimplifyMesh = reinterpret_cast<decltype(&::SimplifyMesh)>(symbol);
    return exports;
}

}  // namespace wntool
