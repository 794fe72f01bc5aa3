// stdout_close_fails ERRNO PROGRAM [ARG...]: runs PROGRAM with close(2) of
// descriptor 1 failing with errno ERRNO, the way a file system that writes
// back late (NFS, FUSE) reports a lost write. A seccomp filter answers that
// one system call, so the program's own close is what fails: no preload, no
// change to the program.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#if defined(__x86_64__)
#define TEST_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define TEST_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

int main(int argc, char** argv) {
#ifdef TEST_AUDIT_ARCH
  if (argc < 3) {
    (void)std::fputs("usage: stdout_close_fails ERRNO PROGRAM [ARG...]\n", stderr);
    return 125;
  }
  const auto err = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TEST_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("stdout_close_fails: seccomp");
    return 125;
  }
  execv(argv[2], argv + 2);
  std::perror("stdout_close_fails: exec");
  return 125;
#else
  (void)argc;
  (void)argv;
  (void)std::fputs("stdout_close_fails: no seccomp filter for this architecture\n", stderr);
  return 125;
#endif
}
