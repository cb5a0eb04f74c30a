// Binds the built plugin the way the engine does: load the library by file
// name, then resolve each export by its exact name. In WebAssembly the
// library is linked in (support/linked_exports.h) and only the names are looked up.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#    include <windows.h>
#elif defined(__EMSCRIPTEN__)
#    include "support/linked_exports.h"
#else
#    include <dlfcn.h>
#endif

#include "exports.h"

namespace wntest {

class Library {
public:
    // WORLDNATIVE_LIBRARY overrides the path compiled in, e.g. to test a staged copy.
    static Library& Get() {
        static Library library(std::getenv("WORLDNATIVE_LIBRARY") ? std::getenv("WORLDNATIVE_LIBRARY")
                                                                  : WN_LIBRARY_PATH);
        return library;
    }

    bool Loaded() const { return handle_ != nullptr; }
    const std::string& Path() const { return path_; }

    void* Symbol(const char* name) const {
        if (!handle_) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#elif defined(__EMSCRIPTEN__)
        return LinkedExport(name);
#else
        return dlsym(handle_, name);
#endif
    }

private:
    explicit Library(std::string path) : path_(std::move(path)) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path_.c_str());
#elif defined(__EMSCRIPTEN__)
        handle_ = this;  // linked into the program
#else
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string path_;
};

// Resolves export `name` with the signature of the declaration of the same
// name in exports.h; fails the current test when it is missing.
template <class Fn>
Fn Resolve(const char* name) {
    Library& library = Library::Get();
    EXPECT_TRUE(library.Loaded()) << "cannot load " << library.Path();
    void* symbol = library.Symbol(name);
    EXPECT_NE(symbol, nullptr) << "export " << name << " not found in " << library.Path();
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace wntest

// WN_BIND(RasterizeOctree) declares a local `RasterizeOctree` pointer bound by name,
// and stops the test if the export is missing.
#define WN_BIND(name)                                        \
    auto name = ::wntest::Resolve<decltype(&::name)>(#name); \
    if (name == nullptr) GTEST_FAIL() << "missing export " #name
