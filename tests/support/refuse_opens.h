// For tests: file systems that cannot do what this one can, by refusing, through a
// seccomp filter, the openat(2) calls that ask for certain flags, or a call outright.
#pragma once

namespace quoplem::test_support {

// From now on, for the calling thread and what it starts (threads, and programs it
// runs): an openat(2) whose flags hold any bit of `flags` fails with `error`. False
// when the kernel refuses the filter (errno set).
bool refuse_opens(int flags, int error);

// From now on, as refuse_opens(): every call of the system call `number` (__NR_fchmod,
// say) fails with `error`. False when the kernel refuses the filter (errno set).
bool refuse_calls(long number, int error);

// The bits of O_TMPFILE that no other flag has: a file system without unnamed files.
int tmpfile_bits();

}  // namespace quoplem::test_support
