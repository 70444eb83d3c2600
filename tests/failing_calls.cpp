// Starts a program whose system calls fail as those of a system in trouble do, for the cases
// no test can make for real: the system's table of open files full, a disk quota used up.
//   failing_calls ERROR WHAT PROGRAM
// ERROR is ENFILE or EDQUOT; WHAT is "create" (every open that may create a file fails) or
// "write" (every write to a descriptor past the console's three fails). Linux only.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned ARGUMENT_LOW = offsetof(seccomp_data, args); // the low half on little-endian

sock_filter statement(unsigned short code, unsigned value) {
    return {code, 0, 0, value};
}

sock_filter jump(unsigned short code, unsigned value, unsigned char if_true,
                 unsigned char if_false) {
    return {code, if_true, if_false, value};
}

} // namespace

int main(int count, char **arguments) {
    if (count != 4) {
        std::fprintf(stderr, "usage: failing_calls ENFILE|EDQUOT create|write PROGRAM\n");
        return 2;
    }
    unsigned error = std::strcmp(arguments[1], "ENFILE") == 0 ? ENFILE : EDQUOT;
    bool creating = std::strcmp(arguments[2], "create") == 0;
    const unsigned FAIL = SECCOMP_RET_ERRNO | error;
    // openat(folder, name, flags): the flags are the third argument; write(descriptor, ...):
    // the descriptor the first.
    sock_filter creates[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, ARGUMENT_LOW + 2 * 8),
        jump(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1),
        statement(BPF_RET | BPF_K, FAIL),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_filter writes[] = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, ARGUMENT_LOW),
        jump(BPF_JMP | BPF_JGT | BPF_K, 2, 0, 1),
        statement(BPF_RET | BPF_K, FAIL),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {6, creating ? creates : writes};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("failing_calls");
        return 2;
    }
    execl(arguments[3], arguments[3], static_cast<char *>(nullptr));
    std::perror("failing_calls");
    return 2;
}
