// Threads that work side by side on one job, as the rewriter's do, the measuring pass's and
// those that deflate a zipped member: started one by one as far as the system lets, and joined
// together.
#pragma once

#include <system_error>
#include <thread>

// More threads gain little: the rewriter's chunks, written one write at a time, then take as
// long to write as to rewrite.
constexpr unsigned MAX_WORKERS = 8;

struct Workers {
    unsigned wanted;  // as workers_for gives them
    unsigned started; // running, or ended and not yet joined
    std::thread threads[MAX_WORKERS];
};

// Starts threads running work(job) until as many run as are wanted. One the system will not
// start leaves the work to those that run, or to the calling thread when none does.
template <typename Job> void start_workers(Workers *workers, void (*work)(Job *), Job *job) {
    while (workers->started < workers->wanted) {
        try {
            workers->threads[workers->started] = std::thread(work, job);
        } catch (const std::system_error &) {
            return;
        }
        workers->started++;
    }
}

// Waits for every started thread to end, once the job has told them to.
void join_workers(Workers *workers);
