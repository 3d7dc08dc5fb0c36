# Data-port server-properties round trips against the simulator next to a TCP ping-pong.
add_executable(vederivi_transport_bench transport_bench.cpp)
kx_warnings(vederivi_transport_bench)
target_link_libraries(vederivi_transport_bench PRIVATE kx_vederivi_sim vederivi_vaze_double benchmark::benchmark)
