/*
 * Test entry point whose exit value is Conn() plus Stand().
 */
#include "driver/conn/conn.h"
#include "testing/stand/stand.h"

int main() { return Conn() + Stand(); }
