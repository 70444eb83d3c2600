// The dialog that asks for the model to change and the new model to create.
#pragma once

// Whether the user accepted both names. Any value but 0 would say no; rejection is 23 as no
// status of another family takes that value, so a names outcome seen as a number, in a
// debugger or compared with another family's code, is never taken for one of theirs.
enum class [[nodiscard]] NamesOutcome : int{NAMES_ACCEPTED = 0, NAMES_REJECTED = 23};
using enum NamesOutcome;

// Asks for both names, each confirmed with a y/n question, into run_state.input_name and
// run_state.output_name. Returns NAMES_REJECTED when the user says no, when a name cannot be
// taken whole, or when the new model would be the original itself; no file is opened.
NamesOutcome ask_file_names();
