/*
 * Declares Stand(), which app_test adds to Conn() on exit.
 */
#pragma once

int Stand();
