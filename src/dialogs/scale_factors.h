// The dialog that asks how to change each of the three coordinates.
#pragma once

// What a ModelExtent found: the extent, or why the model has none a size answer can use.
constexpr int EXTENT_FOUND = 0;
constexpr int EXTENT_NONE = 1;              // flat along the axis, or no points at all
constexpr int EXTENT_UNBOUNDED = 2;         // a coordinate beyond single precision
constexpr int EXTENT_FROM_PIPE = 3;         // an original that cannot be read twice
constexpr int EXTENT_OF_SEVERAL_MODELS = 4; // an archive of several models
constexpr int EXTENT_TOO_INVOLVED = 5;      // nested or defined past what measuring holds
constexpr int EXTENT_TOO_MANY_POINTS = 6;   // more points placed than measuring counts
constexpr int EXTENT_UNREADABLE = 7;
constexpr int EXTENT_OUT_OF_MEMORY = 8;

// Gives the model's extent along an axis (0 for X, 1 for Y, 2 for Z) in *extent, for an
// answer that asks for a size: find(context, axis, extent), the context the caller's own (the
// model, and what measuring it found). find returns EXTENT_FOUND, or why there is no extent
// that can be used.
struct ModelExtent {
    int (*find)(void *context, int axis, double *extent);
    void *context;
};

// Asks for the X, Y and Z factors into run_state: the answers as typed (cut to
// FACTOR_TEXT_CAPACITY) and the factors in single precision, zero and unusable numbers
// replaced by 1. An answer of "=" and a plain decimal asks for that size along the axis: its
// factor is the size over the extent model_extent gives, which is asked for only then, and
// the dialog says both. With an axis letter after the decimal ("=0.45y") the size is that
// axis's, and its factor is used on the axis asked, so that the model keeps its proportions.
// A size that cannot be used is refused with its reason.
void ask_scale_factors(ModelExtent model_extent);
