// One run of the program, from the first question to the last file closed.
#pragma once

// Asks for the file names (twice at most), opens the new model, the original and the run log
// in that order, asks for the factors, rewrites the model and records the run. Every failure
// ends the run through a failure report with exit status 1. Returns 0 for a completed run.
int run_steps();
