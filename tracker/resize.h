#pragma once

// Nearest-neighbour resize of 3-byte pixels: runs of target pixels whose
// source bytes lie within one 16-byte load move as one byte shuffle.
namespace vexa::resize {

// One load of 16 source bytes at `from` and one store of 16 target bytes at
// `to` (both counted from the row's start); shuffle[i] is the loaded byte that
// target byte i takes. Past the group's pixels the store leaves bytes that a
// later group or the caller's own loop writes over.
struct Group {
    unsigned char shuffle[16];
    int from;
    int to;
};

// Table::resizeGroupsRow of the tiers from SSE4.1 on, built for SSE4.1:
// reached only through their tables.
void groupsRow(const unsigned char* in, unsigned char* out, const Group* groups, int count,
               const unsigned char* next);

}  // namespace vexa::resize
