// SPDX-License-Identifier: MIT
#pragma once

#include "vexa.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdexcept>
#include <string>

namespace vexa::test {

// The real library (libvexa.so, vexa.dll), loaded and looked up by name as a player does it.
class PlayerLibrary {
public:
#ifdef _WIN32
    PlayerLibrary() : handle_(LoadLibraryA(VEXA_LIBRARY_PATH)) {
        if (!handle_) throw std::runtime_error("LoadLibrary: error " + std::to_string(GetLastError()));
        // Stays loaded for the rest of the process, as with RTLD_NODELETE: pictures outlive the handle.
        HMODULE pinned = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, VEXA_LIBRARY_PATH, &pinned);
    }
    ~PlayerLibrary() { FreeLibrary(handle_); }
    void* symbol(const char* name) const { return reinterpret_cast<void*>(GetProcAddress(handle_, name)); }
    HMODULE module() const { return handle_; }
#else
    PlayerLibrary() : handle_(dlopen(VEXA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    ~PlayerLibrary() { dlclose(handle_); }
    void* symbol(const char* name) const { return dlsym(handle_, name); }
#endif
    PlayerLibrary(const PlayerLibrary&) = delete;
    PlayerLibrary& operator=(const PlayerLibrary&) = delete;

    template <typename Function>
    Function* get(const char* name) const {
        void* address = symbol(name);
        if (!address) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Function*>(address);
    }

private:
#ifdef _WIN32
    HMODULE handle_;
#else
    void* handle_;
#endif
};

#define VEXA_FN(lib, name) (lib).get<decltype(name)>(#name)

}  // namespace vexa::test
