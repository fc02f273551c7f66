// fatal.h - the fatal stop of impossible states, shared by every layer (private to lib/).
#ifndef TV_LIB_FATAL_H
#define TV_LIB_FATAL_H

// Stops the process, naming the broken expression and the source unit (impossible states):
// "Assertion failed: <expr>, source <unit>, line <n>" on descriptor 2, then abort.
[[noreturn]] void T0fatal(const char *expr, const char *unit, int line);

#define T0_ASSERT(expr, unit)                                                                      \
  do {                                                                                             \
    if (!(expr))                                                                                   \
      T0fatal(#expr, unit, __LINE__);                                                              \
  } while (0)

#endif
