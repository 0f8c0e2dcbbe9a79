#pragma once

#include "vexa.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace vexa::test {

// The real libvexa.so, loaded and looked up by name as a player does it.
class PlayerLibrary {
public:
    PlayerLibrary() : handle_(dlopen(VEXA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    ~PlayerLibrary() { dlclose(handle_); }
    PlayerLibrary(const PlayerLibrary&) = delete;
    PlayerLibrary& operator=(const PlayerLibrary&) = delete;

    void* symbol(const char* name) const { return dlsym(handle_, name); }

    template <typename Function>
    Function* get(const char* name) const {
        void* address = symbol(name);
        if (!address) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Function*>(address);
    }

private:
    void* handle_;
};

#define VEXA_FN(lib, name) (lib).get<decltype(name)>(#name)

}  // namespace vexa::test
