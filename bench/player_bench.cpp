// SPDX-License-Identifier: MIT
// vexa-player's frame without the camera read, at 640 x 480 with 10 elements on screen, and the
// time from starting the program to its first drawn title frame. Run by `make bench`.
#include "ActivityFile.h"
#include "ActivityFiles.h"
#include "Camera.h"
#include "Media.h"
#include "Player.h"
#include "scene.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kElements = 10;
constexpr int kRecordingFrames = 30;

bool workFolderMade = false;

fs::path workFolder() {
    static const fs::path folder = [] {
        workFolderMade = true;
        char pattern[] = "/tmp/vexa-player-bench-XXXXXX";
        const fs::path made = mkdtemp(pattern) ? fs::path(pattern) : fs::path();
        if (made.empty()) std::abort();
        // The demo's scene: a textured wall and moving balls, 640 x 480, as a video file (a picture
        // sequence warns each time it starts again).
        const demo::Scene scene;
        cv::VideoWriter video((made / "recording.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                              cv::Size(demo::Scene::kWidth, demo::Scene::kHeight));
        for (int frame = 0; frame < kRecordingFrames; ++frame) video.write(scene.render(frame));
        return made;
    }();
    return folder;
}

// One level of ten surprise elements spread over the field; a hit only mirrors the picture, so all
// ten stay on screen however much the scene moves.
player::Activity tenElements(const fs::path& folder) {
    fs::create_directories(folder / "img" / "e");
    cv::Mat picture(64, 64, CV_8UC4, cv::Scalar(0, 200, 255, 255));
    picture(cv::Rect(0, 0, 64, 16)).setTo(cv::Scalar(0, 0, 0, 0));
    cv::imwrite((folder / "img" / "e" / "1.png").string(), picture);
    player::Activity activity;
    activity.author = "Bench";
    player::Level level;
    level.shown = kElements;
    level.timeMs = 100;
    for (int e = 0; e < kElements; ++e) {
        player::ElementLine element;
        element.movement = e % 2 ? player::Movement::Horizontal : player::Movement::Static;
        element.quantity = 1;
        element.speed = 3;
        element.action = player::Action::FlipH;
        element.picture = "img/e";
        element.x = 20 + (e % 5) * 120;
        element.y = 80 + (e / 5) * 200;
        level.elements.push_back(element);
    }
    activity.levels.push_back(level);
    return activity;
}

void PlayerFrameWithoutCapture(benchmark::State& state) {
    const fs::path folder = workFolder();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_Init(SDL_INIT_VIDEO);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
    {
        const player::Activity activity = tenElements(folder);
        const player::ActivityFiles files =
            player::findActivityFiles(activity, (folder / "vexa-player.exe").string(), folder.string());
        player::Camera camera;
        std::string reason;
        if (!camera.open((folder / "recording.avi").string(), true, reason)) {
            state.SkipWithError(reason.c_str());
            return;
        }
        player::Media media(renderer, false);
        std::vector<std::string> problems;
        media.load(files, problems);
        player::Player player(renderer, camera, media, activity, files, 1, false, nullptr);
        // Start, then let all ten come; afterwards frames of 0 ms keep them where they are.
        player.frame(40, camera.capture(), true);
        for (int frame = 0; frame < 20; ++frame) player.frame(100, camera.capture(), false);
        if (player.game().sprites().size() != kElements) {
            state.SkipWithError("not all ten elements came");
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            const bool captured = camera.capture();
            state.ResumeTiming();
            player.frame(0, captured, false);
            SDL_RenderPresent(renderer);
        }
        state.counters["elements"] = static_cast<double>(player.game().sprites().size());
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(target);
    SDL_Quit();
}
BENCHMARK(PlayerFrameWithoutCapture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole program, from its start to the first drawn title frame: reading the sample activity,
// loading pictures and sounds, drawing the title. The tracking library and the camera come after.
void StartToFirstTitleFrame(benchmark::State& state) {
    const fs::path folder = workFolder();
    const fs::path activity = folder / "activity";
    if (!fs::exists(activity) &&
        std::system(("'" + std::string(VEXA_PLAYER_PATH) + "' --new-activity '" + activity.string() + "' >/dev/null")
                        .c_str()) != 0) {
        state.SkipWithError("cannot make the sample activity");
        return;
    }
    const fs::path shot = activity / "first.png";
    const std::string recording = (folder / "recording.avi").string();
    for (auto _ : state) {
        fs::remove(shot);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(activity.c_str()) == 0) {
                freopen("/dev/null", "w", stdout);
                freopen("/dev/null", "w", stderr);
                execl("./vexa-player.exe", "vexa-player.exe", "--headless", "--video", recording.c_str(), "--frames",
                      "2", "--screenshot", "0:first.png", static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        // The screenshot of frame 0 is written right after its drawing.
        std::error_code error;
        while (!fs::exists(shot, error) && waitpid(child, nullptr, WNOHANG) == 0) usleep(200);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        int status = 0;
        waitpid(child, &status, 0);
        if (!fs::exists(shot, error) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("vexa-player failed");
    }
}
BENCHMARK(StartToFirstTitleFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (workFolderMade) {
        std::error_code ignored;
        fs::remove_all(workFolder(), ignored);
    }
    return 0;
}
