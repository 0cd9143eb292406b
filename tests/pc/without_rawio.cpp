// without-rawio COMMAND [ARG...]: runs the command as the same user, root included, but without
// CAP_SYS_RAWIO, so that the kernel's own refusal of /dev/port to such a process can be seen.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: without-rawio COMMAND [ARG...]\n", stderr);
        return 2;
    }
    // Out of the bounding set, the capability does not come back when root runs a program.
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0) != 0) {
        std::perror("without-rawio: PR_CAPBSET_DROP");
        return 125;
    }
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0) {
        std::perror("without-rawio: capget");
        return 125;
    }
    __user_cap_data_struct& word = sets[CAP_TO_INDEX(CAP_SYS_RAWIO)];
    const unsigned mask = CAP_TO_MASK(CAP_SYS_RAWIO);
    word.effective &= ~mask;
    word.permitted &= ~mask;
    word.inheritable &= ~mask;
    // Clearing it from the permitted and inheritable sets takes it out of the ambient set too.
    if (syscall(SYS_capset, &header, sets) != 0) {
        std::perror("without-rawio: capset");
        return 125;
    }
    execvp(argv[1], argv + 1);
    std::perror("without-rawio: exec");
    return 127;
}
