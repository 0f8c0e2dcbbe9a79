/* SPDX-License-Identifier: MIT */
/* A player linked by an MSVC-style linker (lld-link) against vexa.lib and kernel32, with no C runtime:
 * the import library must resolve every call it makes, at its ordinal's name. */
#include "vexa.h"

#include <windows.h>

static HANDLE out;
static int failures;

static void say(const char* text) {
    DWORD length = 0, written = 0;
    while (text[length]) ++length;
    WriteFile(out, text, length, &written, NULL);
}

static void expect(int condition, const char* what) {
    if (!condition) {
        say("FAILED: ");
        say(what);
        say("\r\n");
        ++failures;
    }
}

void start(void) {
    VexaHandle tracker;
    int width = -1, height = -1, x = -1, y = -1;
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    tracker = VexaCreate();
    expect(tracker != NULL, "VexaCreate gives a handle");
    VexaGetFrameSize(tracker, &width, &height);
    expect(width == 0 && height == 0, "a new tracker has no frame size");
    expect(VexaGetPicture(tracker, VEXA_PICTURE_FRAME, 0) == NULL, "no picture before a frame");
    expect(VexaGetColorPosition(tracker, 0, &x, &y) == 0 && x == 0 && y == 0, "no colour found yet");
    expect(VexaGetColorPosition(tracker, 4, &x, &y) == -1, "slot 4 refused");
    expect(VexaInitializeWebcam(NULL, 0, 0, 0) == -1, "null handle refused");
    expect(VexaGetPixelsNoZero(NULL, 0, 0, 1, 1) == 0, "null handle counts nothing");
    VexaDestroy(tracker);
    say(failures ? "import library player: failures\r\n" : "import library player: all calls answered\r\n");
    ExitProcess(failures ? 1 : 0);
}
