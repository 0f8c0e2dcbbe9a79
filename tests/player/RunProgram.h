// SPDX-License-Identifier: MIT
#ifndef VEXA_TESTS_PLAYER_RUNPROGRAM_H
#define VEXA_TESTS_PLAYER_RUNPROGRAM_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Quoted(const std::string& text) {
#ifdef _WIN32
    return "\"" + text + "\"";
#else
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// Runs a command line in folder; its output goes through files there.
inline ProgramRun RunIn(const std::string& folder, const std::string& command) {
    const std::string out = folder + "/.run-out", err = folder + "/.run-err";
#ifdef _WIN32
    const std::string line = "cd /d " + Quoted(folder) + " && " + command + " >" + Quoted(out) + " 2>" + Quoted(err);
    const int raw = std::system(("\"" + line + "\"").c_str());
    ProgramRun run{raw, FileText(out), FileText(err)};
#else
    const std::string line = "cd " + Quoted(folder) + " && " + command + " >" + Quoted(out) + " 2>" + Quoted(err);
    const int raw = std::system(line.c_str());
    ProgramRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, FileText(out), FileText(err)};
#endif
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

#endif
