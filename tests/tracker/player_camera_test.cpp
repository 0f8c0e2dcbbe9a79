// SPDX-License-Identifier: MIT
#include "PlayerLibrary.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VEXA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VEXA_TEST_ADDRESS_SANITIZER
// From the sanitizer runtime; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

using namespace vexa::test;

namespace {

// Resident memory; under AddressSanitizer the live heap instead, since freed blocks
// wait in its quarantine and stay resident.
long memoryInUse() {
#ifdef VEXA_TEST_ADDRESS_SANITIZER
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#endif
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    // Windows reads cb as the structure's size, so it is set before the query.
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.WorkingSetSize);
#else
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    // Both values are in pages, total size first and resident second, hence the scaling below:
    // 5000 resident pages of 4096 bytes give 20480000.
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
#endif
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

}  // namespace

// A game that retries until a webcam is plugged in, on the real camera back-end.
TEST(PlayerCamera, RetryingWithoutACameraKeepsMemoryFlat) {
    PlayerLibrary lib;
    auto initialize = VEXA_FN(lib, VexaInitializeWebcam);
    VexaHandle tracker = VEXA_FN(lib, VexaCreate)();
    ASSERT_NE(tracker, nullptr);

    testing::internal::CaptureStdout();
    // This first try counts towards the warm-up. If it opens a camera, the capture must end before
    // the skip leaves the test, since gtest allows one stdout capture at a time.
    if (initialize(tracker, 0, 0, 0) == 0) {
        VEXA_FN(lib, VexaFreeWebcam)(tracker);
        testing::internal::GetCapturedStdout();
        GTEST_SKIP() << "a camera is plugged in here";
    }
    constexpr int kWarmUp = 50;
    constexpr int kRetries = 2000;
    // Starts at 1 because the try above was the first of the 50; what is allocated only once is
    // then already in the baseline.
    for (int i = 1; i < kWarmUp; ++i) initialize(tracker, 0, 0, 0);
    const long before = memoryInUse();
    int failures = 0;
    for (int i = 0; i < kRetries; ++i) failures += initialize(tracker, 0, i & 1, 0) == -1;
    const long after = memoryInUse();
    // Fetched after the second reading, so the string of 57400 bytes (2050 lines of 28) does not
    // count as growth.
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(failures, kRetries);
    EXPECT_EQ(printed, repeated("Could not initialize Webcam\n", kWarmUp + kRetries));
    EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 320, 240), 0);
    ASSERT_GT(before, 0);
    // 4 MiB over 2000 retries is about 2097 bytes each, so a steady leak of a few kilobytes per
    // try fails while small allocator noise passes.
    EXPECT_LT(after - before, 4L << 20) << "memory in use grew from " << before << " to " << after << " bytes";
}
