// One run of the program, from the first question to the last file closed.
#pragma once

// Asks for the file names (twice at most), opens the original, the run log and the new model
// in that order, asks for the factors, rewrites the model, gives the new model its name and
// records the run. Every failure ends the run through a failure report with exit status 1,
// any existing file of the new model's name as it was. Returns 0 for a completed run.
int run_steps();
