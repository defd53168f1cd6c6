/*
 * Declares View(); view.cpp defines it to return Conn().
 */
#pragma once

int View();
