/*
 * Declares Other(), which other.cpp defines to return 2.
 */
#pragma once

int Other();
