/*
 * Joins the started threads and zeroes their count, so a repeated call joins none.
 */
#include "common/workers.h"

void join_workers(Workers *workers) {
    for (unsigned i = 0; i < workers->started; i++) {
        workers->threads[i].join();
    }
    workers->started = 0;
}
