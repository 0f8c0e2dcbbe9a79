/* SPDX-License-Identifier: MIT */
/* Reads a program's or DLL's version resource as Explorer does and compares it with the version
 * the build was given: vexa_version_info FILE MAJOR.MINOR.PATCH */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Loads the whole version block into memory and looks up the fixed numbers and the strings in it,
   each of which must agree with the arguments. The strings returned by text point into that block,
   so it is freed only after the last comparison. A string that is absent reads as "(none)" and so
   fails its comparison. */
static const char* text(void* info, const char* name) {
    char path[128];
    void* value = NULL;
    UINT size = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904b0\\%s", name);
    return VerQueryValueA(info, path, &value, &size) && size > 0 ? (const char*)value : "(none)";
}

int main(int argc, char** argv) {
    DWORD ignored = 0, size;
    void* info;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedSize = 0;
    char numbers[64];
    int failures = 0;
    /* Wrong usage returns 2, so it can be told from a failed check, which returns 1. */
    if (argc != 3) return 2;
    size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        printf("FAILED: %s has no version resource\n", argv[1]);
        return 1;
    }
    info = malloc(size);
    /* The order matters: each step needs the one before it, and fixed may be read only once the
       size shows a complete structure. */
    if (!info || !GetFileVersionInfoA(argv[1], 0, size, info) ||
        !VerQueryValueA(info, "\\", (void**)&fixed, &fixedSize) || fixedSize < sizeof *fixed) {
        printf("FAILED: %s: version resource unreadable\n", argv[1]);
        return 1;
    }
    /* Each half holds two 16-bit numbers: for 1.2.3 the upper half is 0x00010002 and the lower
       0x00030000. The fourth number is not compared. */
    snprintf(numbers, sizeof numbers, "%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
             (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS));
    printf("%s: file version %s, FileVersion \"%s\", ProductName \"%s\", ProductVersion \"%s\"\n", argv[1], numbers,
           text(info, "FileVersion"), text(info, "ProductName"), text(info, "ProductVersion"));
    /* Each mismatch adds one, and the later comparisons still run. */
    failures += strcmp(numbers, argv[2]) != 0;
    failures += strcmp(text(info, "FileVersion"), argv[2]) != 0;
    failures += strcmp(text(info, "ProductVersion"), argv[2]) != 0;
    failures += strcmp(text(info, "ProductName"), "vexa") != 0;
    free(info);
    if (failures) printf("FAILED: expected version %s of product vexa\n", argv[2]);
    return failures ? 1 : 0;
}
