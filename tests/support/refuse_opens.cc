/*
 * Builds short filter programs that the kernel runs at each system call, and that let the call
 * pass or make it return an errno without doing it. refuse_opens() looks at the number and the
 * flags, refuse_calls() at the number alone, and both hand over to install(). A filter cannot be
 * taken off again and later ones add to it, so these belong in a child or thread meant to end with
 * the test.
 */
#include "support/refuse_opens.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace quoplem::test_support {
namespace {

#if defined(__x86_64__)
// The same number means different calls on different architectures, so the filters let through any
// call not made under this one.
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#else
#error "refuse_opens: unknown architecture"
#endif

// The low word of the flags argument (each of these architectures is little-endian).
constexpr std::uint32_t kFlagsOffset = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);

bool install(sock_filter* code, unsigned short length) {
  sock_fprog program{length, code};
  // Without this the kernel takes a filter only from a privileged process. It lasts too: programs
  // started later gain no rights from set-user-ID bits.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

std::uint32_t refusal(int error) {
  // The action sits in the high bits and the errno in the low 16.
  return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}

}  // namespace

// O_TMPFILE contains O_DIRECTORY. Since refuse_opens() matches on any shared bit, leaving that in
// would refuse plain opens of folders as well.
int tmpfile_bits() { return O_TMPFILE & ~O_DIRECTORY; }

bool refuse_opens(int flags, int error) {
  // The last two numbers of a jump count the instructions to skip when it holds and when it does
  // not. A call other than openat skips 3, to the final ALLOW; flags without a shared bit skip 1,
  // to the same place. Adding an instruction means counting these anew.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsOffset),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, static_cast<std::uint32_t>(flags), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refusal(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return install(code, static_cast<unsigned short>(sizeof code / sizeof code[0]));
}

bool refuse_calls(long number, int error) {
  // The same frame without the look at the flags, so a number that differs skips only the refusal.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, refusal(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  return install(code, static_cast<unsigned short>(sizeof code / sizeof code[0]));
}

}  // namespace quoplem::test_support
