/*
 * Defines View(), which returns whatever Conn() returns.
 */
#include "client/view/view.h"

#include "driver/conn/conn.h"

int View() { return Conn(); }
