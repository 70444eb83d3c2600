// The dialog that asks how to change each of the three coordinates.
#pragma once

// Gives the model's extent along an axis (0 for X, 1 for Y, 2 for Z) in *extent, for an
// answer that asks for a size; false when the model has none that can be used.
using ModelExtent = bool (*)(int axis, double *extent);

// Asks for the X, Y and Z factors into run_state: the answers as typed (cut to
// FACTOR_TEXT_CAPACITY) and the factors in single precision, zero and unusable numbers
// replaced by 1. An answer of "=" and a plain decimal asks for that size along the axis: its
// factor is the size over the extent model_extent gives, which is asked for only then, and
// the dialog says both.
void ask_scale_factors(ModelExtent model_extent);
