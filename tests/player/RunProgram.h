// SPDX-License-Identifier: MIT
#ifndef VEXA_TESTS_PLAYER_RUNPROGRAM_H
#define VEXA_TESTS_PLAYER_RUNPROGRAM_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

// What RunIn hands back once the command has ended. status stays -1 unless the run gives an exit
// code, so a test that expects 0 can't pass by default.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that can't be opened reads as an empty string, just like an empty file. Binary mode keeps
// line ends exactly as the program wrote them.
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Quoted(const std::string& text) {
#ifdef _WIN32
    return "\"" + text + "\"";
#else
    std::string out = "'";
    // A single quote can't be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
#endif
}

// Runs a command line in folder; its output goes through files there.
inline ProgramRun RunIn(const std::string& folder, const std::string& command) {
    const std::string out = folder + "/.run-out", err = folder + "/.run-err";
#ifdef _WIN32
    const std::string line = "cd /d " + Quoted(folder) + " && " + command + " >" + Quoted(out) + " 2>" + Quoted(err);
    // cmd strips the outermost pair of quotes from such a line, so an extra pair goes around it to
    // keep the inner ones.
    const int raw = std::system(("\"" + line + "\"").c_str());
    ProgramRun run{raw, FileText(out), FileText(err)};
#else
    const std::string line = "cd " + Quoted(folder) + " && " + command + " >" + Quoted(out) + " 2>" + Quoted(err);
    const int raw = std::system(line.c_str());
    // The wait status is not the exit code itself and has to be unpacked; -1 means the shell did
    // not exit normally.
    ProgramRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, FileText(out), FileText(err)};
#endif
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// A sound effect the player can load: 0.1 s of a square wave, 8-bit mono WAV at 8000 Hz.
inline std::string Wav() {
    std::string data;
    // Ten samples low, ten high: a period of 20 samples, or 400 Hz. 8-bit WAV samples are unsigned
    // around 128, so 56 and 200 lie 72 either side.
    for (int i = 0; i < 800; ++i) data += static_cast<char>((i / 10) % 2 ? 200 : 56);
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255),
                           static_cast<char>((v >> 16) & 255), static_cast<char>(v >> 24)};
    };
    // With 800 samples the RIFF size is 36 + 800 = 836. The explicit lengths of 4 keep the zero
    // bytes, at which a plain literal would be cut.
    return "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) +
           std::string("\x01\x00\x01\x00", 4) + u32(8000) + u32(8000) + std::string("\x01\x00\x08\x00", 4) + "data" +
           u32(static_cast<std::uint32_t>(data.size())) + data;
}

#endif
