/*
 * Defines Stand(), which always returns 3 for app_test's sum.
 */
#include "testing/stand/stand.h"

int Stand() { return 3; }
