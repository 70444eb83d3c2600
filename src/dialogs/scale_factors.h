// The dialog that asks how to change each of the three coordinates.
#pragma once

// Asks for the X, Y and Z factors into run_state: the answers as typed (cut to
// FACTOR_TEXT_CAPACITY) and the factors in single precision, zero and unusable numbers
// replaced by 1.
void ask_scale_factors();
