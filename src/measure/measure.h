// Measuring a model as RWX readers place it, for an answer that asks for a size: every vertex
// readers draw through the transform in force where it stands, each primitive by the points
// readers build it of, prototypes where their instances place them. Lines are recognised by the
// rewriter's own table of commands and read as it reads them, so what is measured is what it
// rescales. The model is streamed; a prototype is measured once, in its own frame, the first
// time it is placed, and placed by its box wherever the placement maps boxes onto boxes, its
// points kept where they fit or its lines read again from the model elsewhere; so memory
// stays flat whatever its size: about 2 MiB, a window of lines per prototype placed in
// another, and a run of lines per thread. Work is bounded by the points placed, counted
// whichever way a prototype is placed. One model is measured at a time: the state is
// allocated the first time and kept for the next.
#pragma once

#include "measure/placement.h"
#include "rewrite/rewrite.h"

#include <cstdio>

// How measuring ended. (clang-format 14 takes the attribute for an initialiser's start.)
// clang-format off
enum class [[nodiscard]] MeasureStatus {
    MEASURED,
    READ_FAILED,
    OUT_OF_MEMORY,
    // More than measuring holds: clumps, kept transforms or placed prototypes nested deeper, or
    // more prototypes and longer names.
    TOO_INVOLVED,
    // More points placed than measuring counts (50 million), each prototype's counted wherever
    // it is placed, as prototypes placed in prototypes can place.
    TOO_MANY_POINTS,
};
// clang-format on

// Measures the model that model reads, a file or functions that can seek to any offset, from
// its start to its end, into *box: the box that holds all its points. This thread reads the
// model and follows what places its lines; spans of lines placed alike are measured by threads
// beside it, which read a model file's spans themselves: threads of them, or with 0, one per
// processor (at most 8) for a model of 4 MiB or more and none for a smaller one. The box is
// the same however many. Returns MEASURED or what stopped it; the model is left at no
// particular offset.
MeasureStatus measure_model(const ModelInput &model, Box *box, unsigned threads = 0);

// The same for a model file.
inline MeasureStatus measure_model(std::FILE *model, Box *box, unsigned threads = 0) {
    return measure_model(model_stream(model), box, threads);
}

// The model's extent along axis (0 for X, 1 for Y, 2 for Z): its largest coordinate minus its
// smallest. Not a positive finite number for a model that has none: flat along the axis, with
// no points, or with a coordinate no number can hold.
double extent_along(const Box &box, int axis);
