/*
 * Program entry whose exit value is Conn() plus Base().
 */
#include "driver/conn/conn.h"
#include "platform/base/base.h"

int main() { return Conn() + Base(); }
