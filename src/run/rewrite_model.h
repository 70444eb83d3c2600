// The rewrite on the record's floor: the run's factors, read from the record, go down to the
// rewriter as values, and what the rewriter found comes back and is kept in the record for
// the run's reports.
#pragma once

#include "rewrite/rewrite.h"

// How a run's models are worked through: MODEL_SETTINGS. Alone in its unit, so that a harness
// can link its own in its place (the driver's fuzzer works in small blocks).
RewriteSettings model_settings();

// The settings a run rewrites with: model_settings() at the record's factors, the new model
// handed to the disk as it grows where it replaces a file.
RewriteSettings run_settings();

// Keeps what a rewrite found in the record (the line that stopped it, whether the original
// held the number, the rest left unread).
void keep_outcome(const RewriteOutcome &outcome);

// Copies input to output through the rewriter (see rescale_model) at the record's factors,
// keeping in the record what it found.
RewriteStatus rewrite_model(const ModelInput &input, const ModelOutput &output);
