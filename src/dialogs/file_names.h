// The dialog that asks for the model to change and the new model to create.
#pragma once

constexpr int NAMES_ACCEPTED = 0;
constexpr int NAMES_REJECTED = 23;

// Asks for both names, each confirmed with a y/n question, into run_state.input_name and
// run_state.output_name. Returns NAMES_REJECTED when the user says no, when a name cannot be
// taken whole, or when the new model would be the original itself; no file is opened.
int ask_file_names();
