// Quendivar rescales, stretches or mirrors an RWX model, asking on the console how.
#include "run/driver.h"

int main() {
    return run_steps();
}
