// SPDX-License-Identifier: MIT
// vexa-player: plays a teacher's activity ("game", written by tovel) in front of the webcam.
#include "ActivityFile.h"
#include "ActivityFiles.h"
#include "Camera.h"
#include "Media.h"
#include "Options.h"
#include "Player.h"
#include "Sample.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace player;

namespace {

// Starts the player and drives it frame by frame. main() reads the options, then either makes a
// sample folder and ends, or reads the activity, looks up its files, opens SDL and runs the loop
// that takes a camera picture, passes it with the elapsed time and keys to Player::frame(), and
// shows the result. Problems with the options, the activity or the event log end the run before
// SDL starts; missing files and missing sound are reported and the game goes on without them. The
// same loop serves a window and a headless run.
constexpr int kUsageError = 2;

// The player's own full path as it was started: through a link named vexa-player.exe the path rule
// needs the link's path, not the file it points to.
std::string programPath(const char* argv0) {
#ifdef _WIN32
    (void)argv0;
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, length)).u8string();
#else
    std::error_code error;
    const std::string name = argv0 ? argv0 : "";
    // Started with a folder in the name: made absolute and tidied as text only, so a link in the
    // path is not followed.
    if (name.find('/') != std::string::npos) return fs::absolute(name, error).lexically_normal().string();
    if (const char* path = std::getenv("PATH")) {
        const std::string folders = path;
        // Started by bare name, so PATH is searched in order as a shell does. The <= lets an empty
        // last entry count: for "/bin:" the second round starts at 5, the size, and tries the name
        // in the current folder.
        for (std::size_t from = 0; from <= folders.size();) {
            std::size_t colon = folders.find(':', from);
            if (colon == std::string::npos) colon = folders.size();
            const fs::path candidate = fs::path(folders.substr(from, colon - from)) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return fs::absolute(candidate, error).lexically_normal().string();
            from = colon + 1;
        }
    }
    // The last resort. It names the file behind a link, and is empty if it cannot be read.
    return fs::read_symlink("/proc/self/exe", error).string();
#endif
}

void screenshot(SDL_Renderer* renderer, const std::string& file) {
    int width = 0, height = 0;
    // The output size, not the field size, as a window can be resized.
    SDL_GetRendererOutputSize(renderer, &width, &height);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
    if (!surface ||
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, surface->pixels, surface->pitch) != 0 ||
        IMG_SavePNG(surface, file.c_str()) != 0)
        std::fprintf(stderr, "vexa-player: cannot save the screenshot %s: %s\n", file.c_str(), SDL_GetError());
    SDL_FreeSurface(surface);
}

// Cleans up on each return from main() after it is declared. The flags are set only once the
// matching start has worked, and the mixer is closed before SDL itself.
struct Sdl {
    bool video = false;
    bool sound = false;
    ~Sdl() {
        if (sound) {
            Mix_CloseAudio();
            Mix_Quit();
        }
        IMG_Quit();
        if (video) SDL_Quit();
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::string problem = parseOptions(argc, argv, options);
    if (!problem.empty()) {
        std::fprintf(stderr, "vexa-player: %s\n%s", problem.c_str(), usage());
        return kUsageError;
    }
    if (options.help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    const std::string program = programPath(argc > 0 ? argv[0] : nullptr);
    if (!options.newActivity.empty()) return makeActivityFolder(options.newActivity, program);

    // The activity, its files, and what is missing, before any window opens.
    std::error_code error;
    std::string gameFolder = fs::u8path(options.game).parent_path().u8string();
    // A bare file name has no parent path; its folder is the current one.
    if (gameFolder.empty()) gameFolder = ".";
    Activity activity;
    ReadError readError;
    if (!readActivityFile(options.game, activity, readError, existingPathsScore(program, gameFolder))) {
        std::fprintf(stderr, "vexa-player: %s\n", describe(readError, options.game).c_str());
        return kUsageError;
    }
    const ActivityFiles files = findActivityFiles(activity, program, gameFolder);
    for (const MissingFile& missing : files.missing)
        std::fprintf(stderr, "vexa-player: missing %s %s (level %d, element %d); playing without it\n",
                     missing.what.c_str(), missing.stored.c_str(), missing.level, missing.element);

    // Lives longer than the player, which keeps a pointer to it. Without an events option it stays
    // closed and the player gets null instead.
    EventLog log;
    if (!options.events.empty() && !log.open(options.events)) {
        std::fprintf(stderr, "vexa-player: cannot write %s\n", options.events.c_str());
        return kUsageError;
    }

    Sdl sdl;
    if (options.headless) {
        // The hints have to come before SDL_Init and the audio start, which choose their drivers
        // then.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "vexa-player: no display: %s\n", SDL_GetError());
        return 1;
    }
    sdl.video = true;
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    // Sound is optional: if either step fails, sdl.sound stays false and Media is told so.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) == 0) {
        Mix_Init(MIX_INIT_OGG | MIX_INIT_MOD | MIX_INIT_MP3);
        Mix_AllocateChannels(16);
        sdl.sound = true;
    } else {
        std::fprintf(stderr, "vexa-player: no sound: %s\n", SDL_GetError());
    }

    // Headless: a software renderer drawing into a picture of the field; else a window the field is
    // scaled to.
    SDL_Window* window = nullptr;
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (options.headless) {
        target = SDL_CreateRGBSurfaceWithFormat(0, kFieldWidth, kFieldHeight, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
    } else {
        const std::string title = "vexa-player: " + activity.author;
        window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFieldWidth,
                                  kFieldHeight, SDL_WINDOW_RESIZABLE);
        if (window) {
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            // A second try for machines without accelerated drawing.
            if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        }
    }
    if (!renderer) {
        std::fprintf(stderr, "vexa-player: cannot draw: %s\n", SDL_GetError());
        return 1;
    }
    // From here on drawing is in field pixels, whatever the size of the window.
    SDL_RenderSetLogicalSize(renderer, kFieldWidth, kFieldHeight);

    int status = 0;
    {
        // This block ends the player, the media and the camera, in that order, while the renderer
        // they were given still exists.
        Camera camera;
        Media media(renderer, sdl.sound);
        std::vector<std::string> problems;
        media.load(files, problems);
        for (const std::string& line : problems) std::fprintf(stderr, "vexa-player: %s\n", line.c_str());

        // A given seed repeats the same order of play; otherwise the counter gives a different one
        // from run to run.
        const std::uint64_t seed =
            options.seeded ? options.seed : static_cast<std::uint64_t>(SDL_GetPerformanceCounter());
        Player player(renderer, camera, media, activity, files, seed, options.colour,
                      options.events.empty() ? nullptr : &log);
        auto finishFrame = [&](int frame) {
            // Screenshots come before the present, as the drawn picture need not survive it.
            for (const Screenshot& shot : options.screenshots)
                if (shot.frame == frame) screenshot(renderer, shot.file);
            SDL_RenderPresent(renderer);
        };
        // The title comes first; the library and the camera take longer to open.
        player.frame(0, false, false);
        finishFrame(0);
        std::string reason;
        if (!camera.open(options.video, options.loop, reason)) {
            std::fprintf(stderr, "vexa-player: %s\n", reason.c_str());
            // Keeps the loop from starting, yet the clean-up below still runs.
            status = 1;
        }
        // Taken after the camera has opened, so that wait is not counted as play time.
        Uint32 last = SDL_GetTicks();
        // Frame 0 is already drawn, so a limit of 10 draws frames 0 to 9; 0 means no limit.
        for (int frame = 1; status == 0 && (options.frames == 0 || frame < options.frames); ++frame) {
            bool quit = false, key = false;
            for (SDL_Event event; SDL_PollEvent(&event);) {
                // Repeats are ignored, so a key held down does not run through several screens.
                if (event.type == SDL_QUIT)
                    quit = true;
                else if (event.type == SDL_KEYDOWN && !event.key.repeat)
                    (event.key.keysym.sym == SDLK_ESCAPE ? quit : key) = true;
            }
            if (quit) break;
            const bool captured = camera.capture();
            // A recording that ends ends the run; a webcam may skip a beat.
            if (!captured && !options.video.empty()) break;
            const Uint32 now = SDL_GetTicks();
            // A fixed step makes a run independent of the machine's speed. Otherwise real time
            // counts, at most 100 ms a frame, so a stall of 2 seconds does not make the game leap
            // ahead.
            const int ms = options.stepMs > 0 ? options.stepMs : static_cast<int>(std::min<Uint32>(now - last, 100));
            last = now;
            player.frame(ms, captured, key);
            finishFrame(frame);
            // A headless run without a frame limit would go on for as long as pictures come, so it
            // stops at the end screen, once that has been drawn.
            if (options.headless && options.frames == 0 && player.screen() == Player::Screen::End) break;
        }
    }
    // The renderer goes before the surface or window it draws into. In a window target is null,
    // which SDL_FreeSurface ignores.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(target);
    if (window) SDL_DestroyWindow(window);
    return status;
}
