// Reading and printing the numbers of model lines exactly as the C library's scanf and printf
// do.
// The plain functions are the C library itself; the others take a fast path for the forms
// models are made of and fall back to the plain ones for everything else, so both give the
// same results in every case.
#pragma once

#include "rewrite/characters.h"

#include <cstddef>

// Room for one coordinate as "%0.8f" prints a float, the largest being 49 characters, with
// its terminator.
constexpr std::size_t COORDINATE_TEXT_CAPACITY = 64;

// Reads count numbers from text, which ends in a NUL, as sscanf's "%f" read count times does:
// white space before each is skipped. Returns true when all were read, with the characters
// consumed through the end of the last one. The fast one is told where the NUL is, text[length]
// (a NUL before it ends the numbers all the same), and reads no byte after it. The C library
// counts characters in an int, so text must be shorter than that; the rewriter hands it a
// little over 1 MiB at most.
bool scan_numbers(const char *text, std::size_t length, std::size_t count, float *numbers,
                  std::size_t *consumed);
bool scan_numbers_plain(const char *text, std::size_t count, float *numbers, std::size_t *consumed);

// Writes value as printf's "%0.8f" prints it widened to double, into out (at least
// COORDINATE_TEXT_CAPACITY bytes). Returns the number of characters, the terminator left out;
// the fast one does not terminate.
std::size_t format_coordinate(float value, char *out);
std::size_t format_coordinate_plain(float value, char *out);
