/*
 * Gives each caller its own RewriteSettings object, filled from MODEL_SETTINGS.
 */
#include "run/rewrite_model.h"

RewriteSettings model_settings() {
    return MODEL_SETTINGS;
}
