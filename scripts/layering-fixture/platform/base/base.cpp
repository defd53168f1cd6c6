/*
 * Defines Base(), which always returns the constant 1.
 */
#include "platform/base/base.h"

int Base() { return 1; }
