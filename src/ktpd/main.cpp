#include <curl/curl.h>

#include <cstdio>

#include "ktpd/worker/ktpd_worker.hpp"

int main(int argc, char** argv) {
    // Once per process, before anything parses the command or starts a thread.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::fputs("ktpd_http: curl_global_init failed\n", stderr);
        return 1;
    }
    return ktpd_main(argc, argv);
}
