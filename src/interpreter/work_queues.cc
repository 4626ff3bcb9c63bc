/*
 * Idle threads sleep on a futex over a ticket that wake() advances, so a stale ticket no longer
 * blocks.
 */
#include "interpreter/work_queues.h"

#include "platform/syscalls.h"

namespace quoplem::interpreter {

std::uint32_t Parking::prepare() {
  std::uint32_t ticket = ticket_.load();
  sleepers_.fetch_add(1);
  return ticket;
}

void Parking::cancel() { sleepers_.fetch_sub(1); }

void Parking::sleep(std::uint32_t ticket) {
  futex_wait(&ticket_, ticket);
  sleepers_.fetch_sub(1);
}

void Parking::wake(int count) {
  // A thread that prepare() counts after this load has yet to take its last look, and finds the
  // work already added.
  if (sleepers_.load() == 0) return;
  ticket_.fetch_add(1);
  futex_wake(&ticket_, count);
}

}  // namespace quoplem::interpreter
