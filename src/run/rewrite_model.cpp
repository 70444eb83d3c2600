/*
 * Carries one rewrite between run_state and the rewriter: the factors go out by value, and the
 * findings are copied back before the status is returned.
 */
#include "run/rewrite_model.h"

#include "files/new_model.h"
#include "run/run_state.h"

RewriteSettings run_settings() {
    RewriteSettings settings = model_settings();
    settings.write_out = new_model_replaces_a_file();
    settings.factors = {run_state.x_factor, run_state.y_factor, run_state.z_factor};
    return settings;
}

void keep_outcome(const RewriteOutcome &outcome) {
    run_state.unusable_line = outcome.unusable_line;
    run_state.unusable_held = outcome.unusable_held;
    run_state.unread_rest = outcome.unread_rest;
}

RewriteStatus rewrite_model(const ModelInput &input, const ModelOutput &output) {
    RewriteOutcome outcome = rescale_model(input, output, run_settings());
    // Kept whatever the status is, so findings from an earlier rewrite never linger.
    keep_outcome(outcome);
    return outcome.status;
}
