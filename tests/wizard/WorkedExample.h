// SPDX-License-Identifier: MIT
#ifndef TOVEL_TESTS_WORKEDEXAMPLE_H
#define TOVEL_TESTS_WORKEDEXAMPLE_H

#include <string>

// An activity with two closed levels and an open third one; its player program path has 29
// characters, so every other path loses its first 14.
namespace example {

// The folder with its last backslash takes 3 + 5 + 1 + 4 + 1 = 14 characters and the program name
// 15, together 29. Less 15, that cuts exactly the folder's 14, so kTitle becomes img\title.bmp.
inline const wchar_t* const kApp = L"C:\\Games\\Demo\\playgame_v1.exe";
inline const wchar_t* const kTitle = L"C:\\Games\\Demo\\img\\title.bmp";
inline const wchar_t* const kMenuMusic = L"C:\\Games\\Demo\\snd\\menu.ogg";
inline const wchar_t* const kLevel1Music = L"C:\\Games\\Demo\\snd\\level1.wav";
inline const wchar_t* const kLevel2Music = L"C:\\Games\\Demo\\snd\\level2.mod";

struct Element {
    const wchar_t* type;
    const wchar_t* quantity;
    const wchar_t* folder;
    const wchar_t* speed;
    const wchar_t* action;
    const wchar_t* effect;
    const wchar_t* x;
    const wchar_t* y;
};

inline const Element kBird = {L"Horitzontal", L"2",     L"C:\\Games\\Demo\\img\\bird",
                              L"-3",          L"Count", L"C:\\Games\\Demo\\snd\\pop.wav",
                              L"100",         L"50"};
inline const Element kTree = {
    L"Static", L"1", L"C:\\Games\\Demo\\img\\tree", L"1", L"Live", L"C:\\Games\\Demo\\snd\\bell.wav", L"300", L"200"};
inline const Element kStar = {
    L"Vertical", L"5", L"C:\\Games\\Demo\\img\\star", L"9", L"FlipH", L"C:\\Games\\Demo\\snd\\ding.wav", L"600", L"0"};

// Three header lines, then a block for each closed level. A block opens with the number of lines
// left in it: settings, music and 2 elements make 4, then 2 + 1 = 3. kBird gives "1 2 img\bird -3
// 0 ...": type code, quantity, folder, speed, action code, then effect, x and y.
inline const std::string kFile =
    "Alex Stone Rivers\r\n"
    "img\\title.bmp\r\n"
    "snd\\menu.ogg\r\n"
    "4\r\n"
    "1 30 3 1000\r\n"
    "snd\\level1.wav\r\n"
    "1 2 img\\bird -3 0 snd\\pop.wav 100 50\r\n"
    "2 1 img\\tree 1 1 snd\\bell.wav 300 200\r\n"
    "3\r\n"
    "2 0 5 500\r\n"
    "snd\\level2.mod\r\n"
    "0 5 img\\star 9 3 snd\\ding.wav 600 0\r\n";

}  // namespace example

#endif
