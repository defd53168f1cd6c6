/*
 * Declares Base(); Conn() returns it and main adds it.
 */
#pragma once

int Base();
