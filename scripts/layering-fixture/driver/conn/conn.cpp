/*
 * Defines Conn(), which returns Base(), declared through conn.h.
 */
#include "driver/conn/conn.h"

#include <string>

int Conn() { return Base(); }
