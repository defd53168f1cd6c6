// The tests' precompiled header builds with this target's flags.
