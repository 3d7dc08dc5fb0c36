// The transfer worker's entry: start-up, the signal handler and the whole run.
#pragma once

#include "ktpd/worker/worker_state.hpp"

void ktpd_handler(int iSignal);

// The whole worker; returns the exit code (signals end the process themselves).
int ktpd_main(int argc, char** argv);
