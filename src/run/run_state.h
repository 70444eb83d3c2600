// The one record of a run: the dialogs fill it, the driver and the run log read it, and the
// rewrite step of src/run/ keeps in it what the rewriter found. The floors below take values
// and give values back, so they do not include this header; of the program's own it includes
// only the file layer's names, for the capacity of the names it holds.
#pragma once

#include "files/named_files.h"

#include <cstddef>
#include <cstdint>

// A factor answer keeps this many characters; no number needs more, the rest is dropped.
constexpr std::size_t FACTOR_TEXT_CAPACITY = 63;

// The run log's name, in the working folder: the one file every run writes besides the model.
constexpr char RUN_LOG_NAME[] = "QuendivarLog.txt";

struct RunState {
    char input_name[NAME_CAPACITY + 1];
    char output_name[NAME_CAPACITY + 1];
    char x_text[FACTOR_TEXT_CAPACITY + 1];
    char y_text[FACTOR_TEXT_CAPACITY + 1];
    char z_text[FACTOR_TEXT_CAPACITY + 1];
    float x_factor;
    float y_factor;
    float z_factor;
    // The line of the original whose rewriting gave a number no coordinate can hold, or 0.
    std::size_t unusable_line;
    // Whether that line held the number already, as read: no factor can help it.
    bool unusable_held;
    // How much of the model the rewriter had not read when it stopped, as a measure of what the
    // new model still lacked when a write failed.
    std::uint64_t unread_rest;
};

extern RunState run_state;
