#include "ktpd/worker/ktpd_worker.hpp"

int main(int argc, char** argv) { return ktpd_main(argc, argv); }
