/*
 * Defines Other(), which always returns the constant 2.
 */
#include "platform/other/other.h"

int Other() { return 2; }
