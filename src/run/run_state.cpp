/*
 * Defines the one run_state, zero-filled before main runs.
 */
#include "run/run_state.h"

RunState run_state;
