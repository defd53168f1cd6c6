/*
 * Declares Conn() and includes base.h, so every includer also sees Base().
 */
#pragma once

#include "platform/base/base.h"

int Conn();
