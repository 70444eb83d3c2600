#include "files/system.h"

#include <cerrno>

namespace {

// The cause of the failure that ends the run, noted where it happens and read by the driver.
int noted_cause = CAUSE_UNNAMED;

} // namespace

int cause_of_errno(int error) {
    switch (error) {
    case EMFILE:
        return CAUSE_OWN_FILES;
    case ENFILE:
        return CAUSE_SYSTEM_FILES;
    case ENOSPC:
        return CAUSE_DISK_FULL;
#ifdef EDQUOT
    case EDQUOT:
        return CAUSE_QUOTA;
#endif
    default:
        return CAUSE_UNNAMED;
    }
}

void note_cause(int cause) {
    noted_cause = cause;
}

int failure_cause() {
    return noted_cause;
}
