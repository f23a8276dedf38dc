#include "out_of_memory.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

void out_of_memory() {
  static const char kMessage[] = "out of memory\n";
  // No stdio: it may itself need memory.
  if (write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) {
    // Nothing is left to say it with.
  }
  _exit(kExitFailure);
}

void* checked_malloc(std::size_t size) {
  void* memory = std::malloc(size);
  if (memory == nullptr && size > 0) out_of_memory();
  return memory;
}

void end_on_out_of_memory() { std::set_new_handler(out_of_memory); }
