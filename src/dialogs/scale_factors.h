// The dialog that asks how to change each of the three coordinates.
#pragma once

// Asks for the X, Y and Z factors into run_state: the answers as typed (cut to
// FACTOR_TEXT_CAPACITY), the factors in single precision with zero replaced by 1, and the
// rewriter's coordinate slots set to the factors.
void ask_scale_factors();
