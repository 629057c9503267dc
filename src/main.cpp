/*
 * Hands control to run::run and exits with what it returns.
 */
#include "lib/run.hpp"

int main() { return run::run(); }
