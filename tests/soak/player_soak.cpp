// SPDX-License-Identifier: MIT
// vexa-player headless for 30 minutes of game time (45,000 frames of 40 ms) on a looping recording,
// a new game started whenever one ends, while watching resident memory. Run by `make soak`.
#include "ActivityFile.h"
#include "ActivityFiles.h"
#include "Camera.h"
#include "Media.h"
#include "Player.h"
#include "Sample.h"
#include "scene.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 45000;
    const long warmUp = std::min(frames / 10, 3000L);
    char pattern[] = "/tmp/vexa-player-soak-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;

    // The demo's scene, whose balls hit elements now and then, and the sample activity.
    const demo::Scene scene;
    {
        // A video file: a picture sequence warns each time it starts again.
        cv::VideoWriter video((folder / "recording.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                              cv::Size(demo::Scene::kWidth, demo::Scene::kHeight));
        for (int frame = 0; frame < 150; ++frame) video.write(scene.render(frame));
    }
    const fs::path activityFolder = folder / "activity";
    // Quiet: the sample's own report goes to standard output, the soak reports on standard error.
    if (!std::freopen("/dev/null", "w", stdout) || player::makeActivityFolder(activityFolder.string(), argv[0]) != 0)
        return 1;

    player::Activity activity;
    player::ReadError error;
    if (!player::readActivityFile((activityFolder / "game").string(), activity, error)) return 1;
    const player::ActivityFiles files =
        player::findActivityFiles(activity, (activityFolder / "vexa-player.exe").string(), activityFolder.string());

    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    const bool sound = Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) == 0;
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);

    size_t atWarmUp = 0, peakGrowth = 0;
    long games = 0, hits = 0;
    int status = 0;
    {
        player::Camera camera;
        std::string reason;
        player::Media media(renderer, sound);
        std::vector<std::string> problems;
        media.load(files, problems);
        player::Player player(renderer, camera, media, activity, files, 1, false, nullptr);
        if (!camera.open((folder / "recording.avi").string(), true, reason)) {
            std::fprintf(stderr, "soak: %s\n", reason.c_str());
            return 1;
        }
        player::Player::Screen before = player.screen();
        for (long frame = 0; frame < frames; ++frame) {
            // A key on the title and end screens: a game always runs.
            const bool key = player.screen() != player::Player::Screen::Playing && frame % 100 == 0;
            const int pointsBefore = player.game().points();
            player.frame(40, camera.capture(), key);
            SDL_RenderPresent(renderer);
            hits += std::max(player.game().points() - pointsBefore, 0);
            if (player.screen() == player::Player::Screen::Playing && before != player::Player::Screen::Playing)
                ++games;
            before = player.screen();
            if (frame == warmUp) atWarmUp = residentBytes();
            if (frame > warmUp && frame % 1000 == 0) {
                const size_t now = residentBytes();
                peakGrowth = std::max(peakGrowth, now > atWarmUp ? now - atWarmUp : 0);
                std::fprintf(stderr, "\rsoak: player frame %ld of %ld, resident +%.1f MB", frame, frames,
                             (now > atWarmUp ? now - atWarmUp : 0) / 1048576.0);
            }
        }
        const size_t now = residentBytes();
        peakGrowth = std::max(peakGrowth, now > atWarmUp ? now - atWarmUp : 0);
        // Allocator slack settles in well under this; a texture or a sound lost per game would not.
        const size_t allowance = 4u << 20;
        std::fprintf(stderr,
                     "\nsoak: vexa-player %ld frames (%.0f minutes of game time), %ld games, %ld points; "
                     "largest resident growth after warm-up %.1f MB (allowed %.1f MB)\n",
                     frames, frames * 40 / 60000.0, games, hits, peakGrowth / 1048576.0, allowance / 1048576.0);
        status = peakGrowth <= allowance && games > 1 ? 0 : 1;
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(target);
    if (sound) Mix_CloseAudio();
    SDL_Quit();
    fs::remove_all(folder);
    return status;
}
