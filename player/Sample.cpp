// SPDX-License-Identifier: MIT
#include "Sample.h"

#include "Font.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace player {

namespace fs = std::filesystem;

namespace {

// Builds a complete sample activity without needing any ready-made pictures or sounds.
// makeActivityFolder() refuses a folder that is already in use, puts the player there, then has
// the pictures computed pixel by pixel and the sounds computed from sine waves, and writes the
// game text last. The names and folders used by makePictures() and makeSounds() must match the
// paths in kSampleGame, or the sample would start with missing files. The helpers report failure
// by their result, and makeActivityFolder() turns it into a message and an exit status.
constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 22050;

// 16-bit mono PCM.
bool writeWav(const fs::path& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    // WAV numbers are little-endian; writing byte by byte gives that order on any machine.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    };
    // Two bytes a sample. The RIFF size leaves out its own first 8 bytes, so it is 36 header bytes
    // more than this: 0.4 seconds are 8820 samples, 17640 data bytes and a RIFF size of 17676.
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    // Bytes a second, then bytes a sample, then bits a sample: all three follow from 16-bit mono
    // and must change together with it.
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::int16_t sample : samples) u16(static_cast<std::uint16_t>(sample));
    // If the file could not be opened, the stream has been in a failed state since then and the
    // writes did nothing, so this is false.
    return static_cast<bool>(out);
}

// Notes as (frequency, seconds); each fades out so that loops and hits do not click.
std::vector<std::int16_t> tune(const std::vector<std::pair<double, double>>& notes, double loudness) {
    std::vector<std::int16_t> samples;
    for (const auto& note : notes) {
        // A frequency of 0 is a rest: it adds the same count of samples as a note of that length,
        // all zero, and so keeps the rhythm.
        const int count = static_cast<int>(note.second * kRate);
        for (int i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / kRate;
            // Falls from 1 to nearly 0 over the note and is squared below, so halfway through a
            // quarter of the loudness is left. Each note also starts at sin(0), so neither end
            // makes a jump.
            const double fade = 1.0 - static_cast<double>(i) / count;
            const double value = note.first > 0 ? std::sin(2 * kPi * note.first * t) * fade * fade : 0.0;
            // loudness must stay within 0 to 1, or the value would not fit into 16 bits.
            samples.push_back(static_cast<std::int16_t>(value * loudness * 32767));
        }
    }
    return samples;
}

// Clear all over, with 32 bits a pixel as disc() and star() need. Null on failure; otherwise the
// caller owns the surface, and savePng() frees it.
SDL_Surface* canvas(int width, int height) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface) SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 0, 0, 0, 0));
    return surface;
}

// Measures from pixel centres, hence the 0.5. Pixels are replaced, not blended, so a later disc
// covers an earlier one. The pitch is in bytes and is divided by 4 to step in 32-bit pixels; parts
// outside the surface are simply not visited.
void disc(SDL_Surface* surface, double cx, double cy, double radius, SDL_Color colour) {
    auto* pixels = static_cast<Uint32*>(surface->pixels);
    const Uint32 value = SDL_MapRGBA(surface->format, colour.r, colour.g, colour.b, colour.a);
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x)
            if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= radius * radius)
                pixels[y * surface->pitch / 4 + x] = value;
}

// A five-pointed star turned by angle.
void star(SDL_Surface* surface, double angle, SDL_Color colour) {
    auto* pixels = static_cast<Uint32*>(surface->pixels);
    const Uint32 value = SDL_MapRGBA(surface->format, colour.r, colour.g, colour.b, colour.a);
    // Half the width serves as the centre on both axes, so the surface has to be square.
    const double c = surface->w / 2.0;
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x) {
            const double dx = x + 0.5 - c, dy = y + 0.5 - c;
            const double a = std::atan2(dy, dx) - angle;
            // The cosine term peaks every 72 degrees, which makes five points with no seam where
            // atan2 wraps round. The cube keeps them narrow. On 64 pixels c is 32, and with the
            // 0.9 below the tips reach about 30.4 pixels out and the notches 16.7.
            const double reach = c * (0.55 + 0.45 * std::pow(std::fabs(std::cos(2.5 * a)), 3));
            if (dx * dx + dy * dy <= reach * reach * 0.9) pixels[y * surface->pitch / 4 + x] = value;
        }
}

// Takes over the surface and frees it whether or not it was saved. Null is allowed and gives
// false, so callers need not check what canvas() returned.
bool savePng(SDL_Surface* surface, const fs::path& path) {
    const bool saved = surface && IMG_SavePNG(surface, path.u8string().c_str()) == 0;
    SDL_FreeSurface(surface);
    return saved;
}

bool makePictures(const fs::path& img) {
    bool made = true;
    std::error_code error;
    // The error is not looked at here: if a folder is missing, saving into it fails and that is
    // reported through made.
    for (const char* name : {"star", "ball", "cloud"}) fs::create_directories(img / name, error);

    for (int i = 0; i < 2; ++i) {
        SDL_Surface* surface = canvas(64, 64);
        // The second picture is turned by 36 degrees, half the step between points, so its points
        // stand where the first one had notches.
        if (surface) star(surface, i * kPi / 5, SDL_Color{255, 210, 40, 255});
        made &= savePng(surface, img / "star" / ("star" + std::to_string(i + 1) + ".png"));
    }
    for (int i = 0; i < 4; ++i) {
        SDL_Surface* surface = canvas(56, 56);
        if (surface) {
            disc(surface, 28, 28, 27, SDL_Color{40, 120, 255, 255});
            // A quarter turn a picture: the light spot goes from the right (42, 28) to the bottom
            // (28, 42) and on round. It reaches 14 + 8 = 22 pixels from the centre, inside the
            // ball's 27.
            const double a = i * kPi / 2;
            disc(surface, 28 + 14 * std::cos(a), 28 + 14 * std::sin(a), 8, SDL_Color{230, 240, 255, 255});
        }
        // &= still evaluates its right side after a failure, so one bad file does not stop the
        // others from being made.
        made &= savePng(surface, img / "ball" / ("ball" + std::to_string(i + 1) + ".png"));
    }
    // No alpha channel: the top-left pixel's colour (magenta) is the transparent one.
    SDL_Surface* cloud = SDL_CreateRGBSurfaceWithFormat(0, 96, 56, 24, SDL_PIXELFORMAT_RGB24);
    if (cloud) {
        SDL_FillRect(cloud, nullptr, SDL_MapRGB(cloud->format, 255, 0, 255));
        // Drawn on a separate canvas because disc() writes 32-bit pixels and the cloud has 24. The
        // blit blends by alpha, so magenta stays wherever the shape is clear.
        SDL_Surface* shape = canvas(96, 56);
        if (shape) {
            const SDL_Color grey{90, 90, 100, 255};
            disc(shape, 30, 32, 20, grey);
            disc(shape, 52, 24, 22, grey);
            disc(shape, 72, 34, 18, grey);
            SDL_BlitSurface(shape, nullptr, cloud, nullptr);
            SDL_FreeSurface(shape);
        }
        made &= SDL_SaveBMP(cloud, (img / "cloud" / "cloud.bmp").u8string().c_str()) == 0;
        SDL_FreeSurface(cloud);
    } else {
        made = false;
    }

    SDL_Surface* title = canvas(480, 270);
    if (title) {
        for (int y = 0; y < title->h; ++y) {
            const SDL_Rect row{0, y, title->w, 1};
            SDL_FillRect(title, &row, SDL_MapRGBA(title->format, 30, 40 + y / 3, 120 + y / 4, 255));
        }
        for (int i = 0; i < 7; ++i) disc(title, 40 + i * 67, 220 - 20 * (i % 3), 18, SDL_Color{255, 210, 40, 255});
        // The text needs a renderer, which draws straight into the surface. It has to be gone
        // before savePng() frees that surface. If none can be made, the title is saved without
        // text.
        if (SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(title)) {
            drawTextCentred(renderer, "Catch the stars", 240, 64, 3, SDL_Color{255, 255, 255, 255});
            drawTextCentred(renderer, "a sample activity", 240, 130, 2, SDL_Color{255, 230, 150, 255});
            SDL_RenderPresent(renderer);
            SDL_DestroyRenderer(renderer);
        }
    }
    made &= savePng(title, img / "title.png");
    return made;
}

bool makeSounds(const fs::path& snd) {
    std::error_code error;
    fs::create_directories(snd, error);
    bool made = writeWav(snd / "pop.wav", tune({{880, 0.06}, {1320, 0.09}}, 0.6));
    made &= writeWav(snd / "bell.wav", tune({{660, 0.4}}, 0.5));
    made &= writeWav(
        snd / "menu.wav",
        tune({{523, 0.25}, {659, 0.25}, {784, 0.25}, {659, 0.25}, {587, 0.25}, {698, 0.25}, {880, 0.25}, {0, 0.25}},
             0.3));
    made &= writeWav(snd / "level.wav", tune({{392, 0.2},
                                              {0, 0.05},
                                              {392, 0.2},
                                              {523, 0.3},
                                              {0, 0.25},
                                              {440, 0.2},
                                              {0, 0.05},
                                              {440, 0.2},
                                              {587, 0.3},
                                              {0, 0.25}},
                                             0.3));
    return made;
}

// As tovel writes it, for a player in this folder.
const char kSampleGame[] =
    "Vexa Sample Activity\r\n"
    "img\\title.png\r\n"
    "snd\\menu.wav\r\n"
    "5\r\n"
    "0 45 3 800\r\n"
    "snd\\level.wav\r\n"
    "2 3 img\\star 1 0 snd\\pop.wav 100 120\r\n"
    "1 2 img\\ball -2 0 snd\\pop.wav 500 260\r\n"
    "2 1 img\\cloud 1 1 snd\\bell.wav 300 60\r\n"
    "4\r\n"
    "1 0 4 600\r\n"
    "snd\\level.wav\r\n"
    "0 3 img\\ball 3 0 snd\\pop.wav 200 0\r\n"
    "2 1 img\\star 1 3 snd\\bell.wav 450 300\r\n";

// A link where the system allows one, else a copy (with the library beside it on Windows).
bool placePlayer(const fs::path& folder, const std::string& program, std::string& how) {
    std::error_code error;
    // The name has to be 15 characters long on every system: the path rule cuts that many off the
    // player's path, so /a/vexa-player.exe leaves /a/ and a stored path follows on directly.
    const fs::path target = folder / "vexa-player.exe";
    const fs::path source = fs::u8path(program);
#ifndef _WIN32
    // A relative target would be looked up from the link's own folder, so the source is made
    // absolute. Where no link can be made, the copy below takes over.
    fs::create_symlink(fs::absolute(source, error), target, error);
    if (!error) {
        how = "a link to " + fs::absolute(source).u8string();
        return true;
    }
#endif
    error.clear();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) return false;
#ifdef _WIN32
    const fs::path library = source.parent_path() / "vexa.dll";
    if (fs::exists(library, error))
        fs::copy_file(library, folder / "vexa.dll", fs::copy_options::overwrite_existing, error);
#endif
    how = "a copy of " + source.u8string();
    return true;
}

}  // namespace

int makeActivityFolder(const std::string& name, const std::string& program) {
    const fs::path folder = fs::u8path(name);
    std::error_code error;
    // Checked before anything is written, so an existing activity is left as it is.
    if (fs::exists(folder / "game", error) || fs::exists(folder / "vexa-player.exe", error)) {
        std::fprintf(stderr, "vexa-player: %s already holds an activity; choose a new folder\n", name.c_str());
        return 2;
    }
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
        std::fprintf(stderr, "vexa-player: cannot make the folder %s\n", name.c_str());
        return 1;
    }
    std::string how;
    if (!placePlayer(folder, program, how)) {
        std::fprintf(stderr, "vexa-player: cannot place vexa-player.exe in %s\n", name.c_str());
        return 1;
    }
    // If the pictures fail, the sounds are not tried. What was made stays in the folder, and since
    // the player is already there, another try needs a new folder.
    const bool made = makePictures(folder / "img") && makeSounds(folder / "snd");
    // Binary, so that Windows does not turn the \r\n of the text into \r\r\n.
    std::ofstream game(folder / "game", std::ios::binary);
    game << kSampleGame;
    if (!made || !game) {
        std::fprintf(stderr, "vexa-player: cannot write the sample pictures, sounds or game into %s\n", name.c_str());
        return 1;
    }
    const std::string absolute = fs::absolute(folder, error).u8string();
    std::printf(
        "Made %s: vexa-player.exe (%s), img/ and snd/ with pictures and sounds, and a sample game.\n"
        "Next:\n"
        "  1. In %s, run tovel; choose %s as the player program\n"
        "     and pictures and sounds below that folder; OK writes a new game there.\n"
        "  2. Start vexa-player.exe in %s and play in front of the webcam.\n",
        name.c_str(), how.c_str(), absolute.c_str(), (fs::path(absolute) / "vexa-player.exe").u8string().c_str(),
        absolute.c_str());
    return 0;
}

}  // namespace player
